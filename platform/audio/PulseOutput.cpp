#include "PulseOutput.h"

#include "MixEngine.h"
#include "platform/Scheduling.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace platform::audio {

namespace {

// Above the step clock's: the mix must never wait for anything.
constexpr int kMixingPriority = 20;
// The queue the server keeps, in frames at 48 kHz (scaled to other rates): about 32 ms. A wake-up late
// by most of it is survived; with the request size and a margin the latency stays within 45 ms.
constexpr int kTargetFrames48k = 1536;
// The server asks for data in pieces of this size, so the queue stays nearly full.
constexpr int kMinRequestFrames48k = 256;
// Each under-run adds this much to the target, up to the cap; a quiet minute takes 5 ms back.
constexpr double kRaiseSeconds = 0.010;
constexpr double kLowerSeconds = 0.005;
constexpr int kCapFrames48k = 4096;
constexpr Ticks kQuietBeforeLowering = TicksFromSeconds(60.0);
// What a start needs beyond the queue: the server's request granularity and our own wake-up.
constexpr double kMarginSeconds = 0.002;

// The mixing thread's name, as tools and benchmarks see it.
constexpr const char* kThreadName = "tamboro-output";

int Scaled(int frames48k, int rate)
{
    return static_cast<int>(static_cast<std::int64_t>(frames48k) * rate / 48000);
}

// The default sink's rate, asked of the server: the mix runs at it, so the server converts nothing.
struct SinkRate {
    pa_threaded_mainloop* mainloop = nullptr;
    std::string sink;
    int rate = 0;
    bool done = false;
};

void ServerInfoArrived(pa_context*, const pa_server_info* info, void* userdata)
{
    auto& answer = *static_cast<SinkRate*>(userdata);
    if (info != nullptr) {
        answer.rate = static_cast<int>(info->sample_spec.rate);
        if (info->default_sink_name != nullptr)
            answer.sink = info->default_sink_name;
    }
    answer.done = true;
    pa_threaded_mainloop_signal(answer.mainloop, 0);
}

void SinkInfoArrived(pa_context*, const pa_sink_info* info, int last, void* userdata)
{
    auto& answer = *static_cast<SinkRate*>(userdata);
    if (info != nullptr)
        answer.rate = static_cast<int>(info->sample_spec.rate);
    if (last != 0) {
        answer.done = true;
        pa_threaded_mainloop_signal(answer.mainloop, 0);
    }
}

// Runs one query and waits for its answer; the mainloop's lock is held.
template <typename Ask>
void AskAndWait(pa_threaded_mainloop* mainloop, pa_context* context, SinkRate& answer, Ask ask)
{
    answer.done = false;
    if (pa_operation* asked = ask()) {
        while (!answer.done && pa_context_get_state(context) == PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(mainloop);
        pa_operation_unref(asked);
    }
}

} // namespace

std::unique_ptr<PulseOutput> PulseOutput::Open(MixEngine& engine, std::string& reason, const OutputReopen* reopen)
{
    std::unique_ptr<PulseOutput> output(new PulseOutput(engine));
    if (!output->connect(reason, reopen))
        return nullptr;
    return output;
}

bool PulseOutput::connect(std::string& reason, const OutputReopen* reopen)
{
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) {
        reason = "pulse: cannot make a main loop";
        return false;
    }
    pa_threaded_mainloop_set_name(mainloop_, kThreadName); // so that tools can tell the mixing thread
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Tamboro");
    if (context_ == nullptr) {
        reason = "pulse: cannot make a context";
        return false;
    }
    pa_context_set_state_callback(context_, &PulseOutput::ContextStateChanged, this);
    // No autospawn: a desktop without a server gets SDL's output instead of a server started behind its back.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        reason = std::string("pulse: ") + pa_strerror(pa_context_errno(context_));
        return false;
    }
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        reason = "pulse: cannot start the main loop";
        return false;
    }
    pa_threaded_mainloop_lock(mainloop_);
    bool ready = waitForContext(reason);
    if (ready && reopen != nullptr) {
        // A reopened output keeps the format the mix was prepared for; the server converts if it must.
        rate_ = reopen->rate;
        channels_ = reopen->channels;
    } else if (ready) {
        SinkRate answer{.mainloop = mainloop_};
        AskAndWait(mainloop_, context_, answer, [&] { return pa_context_get_server_info(context_, &ServerInfoArrived, &answer); });
        if (!answer.sink.empty()) {
            AskAndWait(mainloop_, context_, answer, [&] {
                return pa_context_get_sink_info_by_name(context_, answer.sink.c_str(), &SinkInfoArrived, &answer);
            });
        }
        rate_ = answer.rate >= kMinVoiceRate && answer.rate <= kMaxVoiceRate ? answer.rate : 48000;
        channels_ = 2; // the server maps stereo onto whatever the sink has
    }
    ready = ready && waitForStream(reason);
    pa_threaded_mainloop_unlock(mainloop_);
    return ready;
}

bool PulseOutput::waitForContext(std::string& reason)
{
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            reason = std::string("pulse: ") + pa_strerror(pa_context_errno(context_));
            return false;
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
}

bool PulseOutput::waitForStream(std::string& reason)
{
    const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32NE, .rate = static_cast<std::uint32_t>(rate_),
                              .channels = static_cast<std::uint8_t>(channels_)};
    stream_ = pa_stream_new(context_, "Drum machine", &spec, nullptr);
    if (stream_ == nullptr) {
        reason = std::string("pulse: ") + pa_strerror(pa_context_errno(context_));
        return false;
    }
    pa_stream_set_state_callback(stream_, &PulseOutput::StreamStateChanged, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::Write, this);
    pa_stream_set_underflow_callback(stream_, &PulseOutput::Underflow, this);

    const auto frameBytes = static_cast<std::uint32_t>(sizeof(float) * channels_);
    minRequestFrames_ = Scaled(kMinRequestFrames48k, rate_);
    targetFrames_.store(Scaled(kTargetFrames48k, rate_), std::memory_order_relaxed);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(targetFrames_.load()) * frameBytes;
    attributes.prebuf = 0; // an under-run leaves a gap and keeps the timeline
    attributes.minreq = static_cast<std::uint32_t>(minRequestFrames_) * frameBytes;
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
        reason = std::string("pulse: ") + pa_strerror(pa_context_errno(context_));
        return false;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            reason = std::string("pulse: ") + pa_strerror(pa_context_errno(context_));
            return false;
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
    noteTiming();
    return true;
}

PulseOutput::~PulseOutput()
{
    if (mainloop_ == nullptr)
        return;
    pa_threaded_mainloop_lock(mainloop_);
    if (stream_ != nullptr) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

void PulseOutput::resume()
{
    running_.store(true, std::memory_order_release);
    // The queue was filled while corked: the first frame plays on the grid as soon as it is uncorked.
    pa_threaded_mainloop_lock(mainloop_);
    if (pa_operation* uncork = pa_stream_cork(stream_, 0, nullptr, nullptr))
        pa_operation_unref(uncork);
    pa_threaded_mainloop_unlock(mainloop_);
}

// The latency every start must allow for. With an adjusted latency the server takes the target as the
// whole way to the speaker (its sink's share and the queue's); it may grant more, never less.
void PulseOutput::noteTiming()
{
    int target = targetFrames_.load(std::memory_order_relaxed);
    int request = minRequestFrames_;
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_)) {
        const auto frameBytes = static_cast<std::uint32_t>(sizeof(float) * channels_);
        target = std::max(target, static_cast<int>(granted->tlength / frameBytes));
        request = std::max(request, static_cast<int>(granted->minreq / frameBytes));
    }
    const double seconds = static_cast<double>(target + request) / rate_ + kMarginSeconds;
    latency_.store(TicksFromSeconds(seconds), std::memory_order_relaxed);
    largestRequest_ = std::max(largestRequest_, request);
    blockFrames_.store(largestRequest_, std::memory_order_relaxed);
    engine_.outputTimingChanged(latency_.load(), blockFrames_.load());
}

void PulseOutput::applyTarget(int frames)
{
    targetFrames_.store(frames, std::memory_order_relaxed);
    const auto frameBytes = static_cast<std::uint32_t>(sizeof(float) * channels_);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(frames) * frameBytes;
    attributes.prebuf = 0;
    attributes.minreq = static_cast<std::uint32_t>(minRequestFrames_) * frameBytes;
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_operation* changed = pa_stream_set_buffer_attr(stream_, &attributes, nullptr, nullptr))
        pa_operation_unref(changed);
    // The latency grows at once, before the server has granted it: starts are made earlier, never late.
    const double seconds = static_cast<double>(frames + minRequestFrames_) / rate_ + kMarginSeconds;
    latency_.store(std::max(latency_.load(std::memory_order_relaxed), TicksFromSeconds(seconds)), std::memory_order_relaxed);
    engine_.outputTimingChanged(latency_.load(), blockFrames_.load());
}

void PulseOutput::ContextStateChanged(pa_context* context, void* self)
{
    auto& output = *static_cast<PulseOutput*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        output.lost_.store(true, std::memory_order_release);
    pa_threaded_mainloop_signal(output.mainloop_, 0);
}

void PulseOutput::StreamStateChanged(pa_stream* stream, void* self)
{
    auto& output = *static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        output.lost_.store(true, std::memory_order_release);
    pa_threaded_mainloop_signal(output.mainloop_, 0);
}

void PulseOutput::Underflow(pa_stream*, void* self)
{
    auto& output = *static_cast<PulseOutput*>(self);
    if (!output.running_.load(std::memory_order_acquire))
        return;
    output.underruns_.fetch_add(1, std::memory_order_relaxed);
    output.lastUnderrun_ = Now();
    const int cap = Scaled(kCapFrames48k, output.rate_);
    const int target = output.targetFrames_.load(std::memory_order_relaxed);
    if (target < cap)
        output.applyTarget(std::min(cap, target + static_cast<int>(kRaiseSeconds * output.rate_)));
}

void PulseOutput::Write(pa_stream* stream, std::size_t bytes, void* self)
{
    // Real time: no allocation, no locks of ours.
    auto& output = *static_cast<PulseOutput*>(self);
    if (!output.priorityAsked_) {
        // Once per mainloop thread: where it is granted, a busy machine cannot starve the queue.
        output.priorityAsked_ = true;
        RequestRealTimePriority(kMixingPriority);
    }
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(output.channels_);
    const double framesPerTick = static_cast<double>(output.rate_) / static_cast<double>(TickFrequency());
    // When the next frame written is heard: what the server has played by now, and what is queued.
    pa_usec_t played = 0;
    const double queuedFrames = pa_stream_get_time(stream, &played) == 0
                                    ? static_cast<double>(output.written_) - static_cast<double>(played) * output.rate_ / 1e6
                                    : static_cast<double>(output.written_);
    double startTicks = static_cast<double>(Now()) + queuedFrames / framesPerTick;

    const int requested = static_cast<int>(bytes / frameBytes);
    output.largestRequest_ = std::max(requested, output.largestRequest_ - output.largestRequest_ / 64);
    output.blockFrames_.store(std::max(output.largestRequest_, output.minRequestFrames_), std::memory_order_relaxed);

    while (bytes >= frameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr || size < frameBytes)
            return;
        size = std::min(size, bytes) / frameBytes * frameBytes;
        const int frames = static_cast<int>(size / frameBytes);
        if (output.running_.load(std::memory_order_acquire)) {
            output.engine_.mixBlock(static_cast<float*>(data), frames,
                                    {.startTicks = startTicks, .framesPerTick = framesPerTick,
                                     .latency = output.latency_.load(std::memory_order_relaxed), .placeByCallTime = true});
        } else {
            std::memset(data, 0, size);
        }
        pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE);
        output.written_ += frames;
        startTicks += frames / framesPerTick;
        bytes -= size;
    }

    // After a long quiet time the queue may shrink again, as the server's own sinks do.
    const int initial = Scaled(kTargetFrames48k, output.rate_);
    const int target = output.targetFrames_.load(std::memory_order_relaxed);
    if (target > initial && Now() - output.lastUnderrun_ > kQuietBeforeLowering) {
        output.lastUnderrun_ = Now();
        output.applyTarget(std::max(initial, target - static_cast<int>(kLowerSeconds * output.rate_)));
        // A smaller queue needs less time ahead, once the server holds no more than it.
        output.latency_.store(TicksFromSeconds(static_cast<double>(output.targetFrames_.load() + output.minRequestFrames_) /
                                                   output.rate_ + kMarginSeconds),
                              std::memory_order_relaxed);
        output.engine_.outputTimingChanged(output.latency_.load(), output.blockFrames_.load());
    }
}

} // namespace platform::audio
