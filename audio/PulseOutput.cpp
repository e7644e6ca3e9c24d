#include "PulseOutput.h"

#include "MixEngine.h"
#include "platform/Scheduling.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace audio {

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
// A server that has asked for nothing for this long, or for the queue's length four times over, has
// stopped asking: the stream is given up for a new one.
constexpr double kStallSeconds = 0.25;
// Checks in a row that must find the stream quiet: a mainloop held up by a busy machine runs its timer
// once when it wakes, and must not take its own late wake-up for the server's silence.
constexpr int kQuietChecksForStall = 3;

// A fault a test asked for, waiting for the next stream that writes.
std::atomic<PulseOutput::Fault> gInjectedFault{PulseOutput::Fault::None};
std::atomic<int> gInjectedCount{0};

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
    // Real-time priority is asked for once, before any request, and without the lock: rtkit's answer
    // comes over D-Bus and may take a while.
    pa_threaded_mainloop_once_unlocked(
        mainloop_, [](pa_threaded_mainloop*, void*) { platform::RequestRealTimePriority(kMixingPriority); }, nullptr);
    bool ready = waitForContext(reason);
    if (ready) {
        // The mix runs at the default sink's rate, so that the server converts nothing; asked again of a
        // server that came back, whose sink may run at another rate now: the mix follows it.
        SinkRate answer{.mainloop = mainloop_};
        AskAndWait(mainloop_, context_, answer, [&] { return pa_context_get_server_info(context_, &ServerInfoArrived, &answer); });
        if (!answer.sink.empty()) {
            AskAndWait(mainloop_, context_, answer, [&] {
                return pa_context_get_sink_info_by_name(context_, answer.sink.c_str(), &SinkInfoArrived, &answer);
            });
        }
        const bool known = RateFits(answer.rate);
        rate_ = known ? answer.rate : reopen != nullptr ? reopen->rate : 48000;
        channels_ = reopen != nullptr ? reopen->channels : 2; // the server maps stereo onto whatever the sink has
        if (reopen != nullptr && reopen->rate > 0) {
            // The queue the lost output had grown to, as long at this rate.
            const auto frames = static_cast<std::int64_t>(reopen->queueFrames) * rate_ / reopen->rate;
            reopenQueueFrames_ = static_cast<int>(std::min<std::int64_t>(frames, Scaled(kCapFrames48k, rate_)));
        }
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
    pa_stream_set_buffer_attr_callback(stream_, &PulseOutput::AttributesChanged, this);

    const auto frameBytes = static_cast<std::uint32_t>(sizeof(float) * channels_);
    writeClock_ = WriteClock(static_cast<double>(TickFrequency()) / rate_);
    minRequestFrames_ = Scaled(kMinRequestFrames48k, rate_);
    targetFrames_.store(std::max(Scaled(kTargetFrames48k, rate_), reopenQueueFrames_), std::memory_order_relaxed);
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
    if (watchdog_ != nullptr)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(watchdog_);
    std::fputs(mishapsToSay().c_str(), stderr); // what no tend() took yet
    summarise();
    if (stream_ != nullptr) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_buffer_attr_callback(stream_, nullptr, nullptr);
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
    lastWrite_ = 0; // until the server first asks: a new stream may wait a while for its sink
    writeClock_.restart(); // the frames stood still while corked
    if (watchdog_ == nullptr)
        watchdog_ = pa_context_rttime_new(context_, pa_rtclock_now(), &PulseOutput::WatchTimer, this);
    pa_threaded_mainloop_unlock(mainloop_);
}

void PulseOutput::InjectFault(Fault fault, int count)
{
    gInjectedCount.store(count);
    gInjectedFault.store(fault);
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

// The mainloop's thread, from its callbacks: the latency grows at once, before the server is even asked,
// so that starts are made earlier, never late. Asking the server waits for nothing, but it is a request to
// another process all the same: tend() makes it, off the callback.
void PulseOutput::applyTarget(int frames)
{
    targetFrames_.store(frames, std::memory_order_relaxed);
    askedTarget_.store(frames, std::memory_order_release);
    const double seconds = static_cast<double>(frames + minRequestFrames_) / rate_ + kMarginSeconds;
    latency_.store(std::max(latency_.load(std::memory_order_relaxed), TicksFromSeconds(seconds)), std::memory_order_relaxed);
    engine_.outputTimingChanged(latency_.load(), blockFrames_.load());
}

std::string PulseOutput::tend()
{
    if (askedTarget_.load(std::memory_order_acquire) != 0) {
        pa_threaded_mainloop_lock(mainloop_); // no callback runs meanwhile: what is asked for is the latest
        if (const int frames = askedTarget_.exchange(0, std::memory_order_acquire); frames > 0) {
            const auto frameBytes = static_cast<std::uint32_t>(sizeof(float) * channels_);
            pa_buffer_attr attributes{};
            attributes.maxlength = static_cast<std::uint32_t>(-1);
            attributes.tlength = static_cast<std::uint32_t>(frames) * frameBytes;
            attributes.prebuf = 0;
            attributes.minreq = static_cast<std::uint32_t>(minRequestFrames_) * frameBytes;
            attributes.fragsize = static_cast<std::uint32_t>(-1);
            if (pa_operation* changed = pa_stream_set_buffer_attr(stream_, &attributes, &PulseOutput::AttributesGranted, this))
                pa_operation_unref(changed);
        }
        pa_threaded_mainloop_unlock(mainloop_);
    }
    return mishapsToSay();
}

std::string PulseOutput::mishapsToSay()
{
    std::string said;
    for (Mishap* mishap : {&underrunSaid_, &attributesSaid_, &unwrittenSaid_, &stallSaid_})
        mishap->takeInto(said);
    return said;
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
    const int raised = std::min(cap, target + static_cast<int>(kRaiseSeconds * output.rate_));
    output.underrunSaid_.note("pulse: under-run: the server ran out of sound; its queue goes from %.1f ms to %.1f ms\n",
                              1000.0 * target / output.rate_, 1000.0 * raised / output.rate_);
    if (target < cap)
        output.applyTarget(raised);
}

void PulseOutput::AttributesChanged(pa_stream* stream, void* self)
{
    auto& output = *static_cast<PulseOutput*>(self);
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream)) {
        const double frameBytes = sizeof(float) * static_cast<double>(output.channels_);
        output.attributesSaid_.note("pulse: the server changed the queue to %.1f ms, asked for in pieces of %.1f ms\n",
                                    1000.0 * granted->tlength / frameBytes / output.rate_,
                                    1000.0 * granted->minreq / frameBytes / output.rate_);
    }
}

void PulseOutput::AttributesGranted(pa_stream* stream, int success, void* self)
{
    auto& output = *static_cast<PulseOutput*>(self);
    if (success == 0) {
        output.attributesSaid_.note("pulse: the server refused a new queue length: %s\n",
                                    pa_strerror(pa_context_errno(output.context_)));
        return;
    }
    AttributesChanged(stream, self);
}

void PulseOutput::Write(pa_stream*, std::size_t bytes, void* self)
{
    static_cast<PulseOutput*>(self)->writeRequested(bytes);
}

// When the next frame written is heard: a queue after the server asks for it, the queue being what the
// server keeps beyond one request, as it granted it. The sink's own latency comes on top; what servers
// say of it is no help (pipewire-pulse says 0, PulseAudio's configured figure is twice what it plays
// with), and leaving it out makes every moment a little early, never late: steps are then fired with
// room to spare, and their frames are exact all the same.
double PulseOutput::nextFrameTicks()
{
    double queueSeconds = static_cast<double>(targetFrames_.load(std::memory_order_relaxed) - minRequestFrames_) / rate_;
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream_))
        queueSeconds = static_cast<double>(granted->tlength - std::min(granted->minreq, granted->tlength)) /
                       (sizeof(float) * static_cast<double>(channels_) * rate_);
    writeClock_.setQueue(queueSeconds * static_cast<double>(TickFrequency()));
    return writeClock_.request(static_cast<double>(Now()), written_);
}

bool PulseOutput::beginWrite(void** data, std::size_t* size)
{
    if (fault_ == Fault::BeginWriteFails && faultsLeft_ > 0) {
        --faultsLeft_;
        return false;
    }
    return pa_stream_begin_write(stream_, data, size) == 0 && *data != nullptr;
}

void PulseOutput::writeRequested(std::size_t bytes)
{
    // Real time: no allocation, no locks of ours.
    if (const Fault injected = gInjectedFault.exchange(Fault::None); injected != Fault::None) {
        fault_ = injected;
        faultsLeft_ = gInjectedCount.load();
    }
    if (fault_ == Fault::Deaf)
        return;
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
    const double framesPerTick = static_cast<double>(rate_) / static_cast<double>(TickFrequency());
    double startTicks = nextFrameTicks();

    const int requested = static_cast<int>(bytes / frameBytes);
    largestRequest_ = std::max(requested, largestRequest_ - largestRequest_ / 64);
    blockFrames_.store(std::max(largestRequest_, minRequestFrames_), std::memory_order_relaxed);

    while (bytes >= frameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (!beginWrite(&data, &size) || size < frameBytes) {
            // The frames stay asked for: the next request takes them up, or the watchdog does if none comes.
            ++unwritten_;
            unwrittenSaid_.note("pulse: a request for %zu frames was left unwritten (%s); it is written later\n",
                                bytes / frameBytes, pa_strerror(pa_context_errno(context_)));
            if (data != nullptr)
                pa_stream_cancel_write(stream_);
            return;
        }
        size = std::min(size, bytes) / frameBytes * frameBytes;
        const int frames = static_cast<int>(size / frameBytes);
        if (running_.load(std::memory_order_acquire)) {
            engine_.mixBlock(static_cast<float*>(data), frames,
                             {.startTicks = startTicks, .framesPerTick = framesPerTick,
                              .latency = latency_.load(std::memory_order_relaxed), .placeByCallTime = true});
        } else {
            std::memset(data, 0, size);
        }
        pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE);
        written_ += frames;
        startTicks += frames / framesPerTick;
        lastWrite_ = Now();
        quietChecks_ = 0;
        bytes -= size;
    }

    // After a long quiet time the queue may shrink again, as the server's own sinks do.
    const int initial = Scaled(kTargetFrames48k, rate_);
    const int target = targetFrames_.load(std::memory_order_relaxed);
    if (target > initial && Now() - lastUnderrun_ > kQuietBeforeLowering) {
        lastUnderrun_ = Now();
        applyTarget(std::max(initial, target - static_cast<int>(kLowerSeconds * rate_)));
        // A smaller queue needs less time ahead, once the server holds no more than it.
        latency_.store(TicksFromSeconds(static_cast<double>(targetFrames_.load() + minRequestFrames_) / rate_ + kMarginSeconds),
                       std::memory_order_relaxed);
        engine_.outputTimingChanged(latency_.load(), blockFrames_.load());
    }
}

void PulseOutput::WatchTimer(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self)
{
    auto& output = *static_cast<PulseOutput*>(self);
    output.watch();
    const double queueSeconds = static_cast<double>(output.targetFrames_.load(std::memory_order_relaxed)) / output.rate_;
    pa_context_rttime_restart(output.context_, event, pa_rtclock_now() + static_cast<pa_usec_t>(queueSeconds * 1e6));
}

// Once a queue's length while playing: a stream that has written nothing for longer than its queue is
// silent, and is brought back.
void PulseOutput::watch()
{
    if (!running_.load(std::memory_order_acquire) || lost_.load(std::memory_order_acquire) || lastWrite_ == 0)
        return;
    const double queueSeconds = static_cast<double>(targetFrames_.load(std::memory_order_relaxed)) / rate_;
    const Ticks quiet = Now() - lastWrite_;
    if (quiet <= TicksFromSeconds(queueSeconds))
        return;
    ++quietChecks_;
    const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels_);
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable != static_cast<std::size_t>(-1) && writable >= frameBytes) {
        // Asked for and never written, and no request has come since to take it up: it is written now.
        writeRequested(writable);
        if (quietChecks_ == 0) { // it wrote
            recoveries_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    if (quietChecks_ >= kQuietChecksForStall && quiet > TicksFromSeconds(std::max(kStallSeconds, 4 * queueSeconds))) {
        stallSaid_.note("pulse: no sound has reached the server for %.0f ms; the stream is opened again\n",
                        1000.0 * static_cast<double>(quiet) / static_cast<double>(TickFrequency()));
        recoveries_.fetch_add(1, std::memory_order_relaxed);
        lost_.store(true, std::memory_order_release); // the engine opens a new stream on the grid's frames
    }
}

// A stream that had mishaps sums them up as it closes, so that a run's log tells what its sound went through.
void PulseOutput::summarise() const
{
    const std::uint64_t underruns = underruns_.load(std::memory_order_relaxed);
    const std::uint64_t recoveries = recoveries_.load(std::memory_order_relaxed);
    if (underruns == 0 && unwritten_ == 0 && recoveries == 0)
        return;
    std::fprintf(stderr, "pulse: the stream had %llu under-runs, %llu requests left unwritten and %llu recoveries\n",
                 static_cast<unsigned long long>(underruns), static_cast<unsigned long long>(unwritten_),
                 static_cast<unsigned long long>(recoveries));
}

} // namespace audio
