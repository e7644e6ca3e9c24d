#include "MixVoice.h"

#include "MixEngine.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

// Source frames converted per resampler call; bounds the input scratch whatever the rate ratio.
constexpr int kInputChunkFrames = 256;

} // namespace

MixVoice::MixVoice(MixEngine& engine, const WaveFormat& format, int outputRate, int outputChannels,
                   int maxBlockFrames)
    : engine_(engine)
    , channels_(format.channels)
    , outputChannels_(outputChannels)
    , sourceRate_(static_cast<int>(format.sampleRate))
    , ratio_(static_cast<double>(outputRate) / format.sampleRate)
    , cutFadeFrames_(std::max(1, outputRate / 500))
    , gainRampFrames_(GainRampFrames(outputRate))
    , routes_(MakeChannelRoutes(format.channels, outputChannels))
    , voiceFrames_(static_cast<std::size_t>(maxBlockFrames) * format.channels)
    , chokes_(kMaxQueuedBuffers)
{
    if (static_cast<int>(format.sampleRate) != outputRate) {
        int error = 0;
        resampler_ = src_new(SRC_SINC_FASTEST, channels_, &error);
        input_.resize(static_cast<std::size_t>(kInputChunkFrames) * channels_);
    }
}

void MixVoice::outputRateChanged(int outputRate)
{
    const double before = ratio_;
    ratio_ = static_cast<double>(outputRate) / sourceRate_;
    cutFadeFrames_ = std::max(1, outputRate / 500);
    gainRampFrames_ = GainRampFrames(outputRate);
    // The sound under way ends where it would have, counted in the new frames.
    soundOrigin_ += static_cast<double>(soundFrames_) * (before - ratio_);
    if (ratio_ != 1.0 && resampler_ == nullptr) {
        int error = 0;
        input_.resize(static_cast<std::size_t>(kInputChunkFrames) * channels_);
        resampler_ = src_new(SRC_SINC_FASTEST, channels_, &error);
        // Its first frames come from the buffer's own place: nothing was read ahead without a resampler.
        inputFrames_ = inputUsed_ = 0;
        inputEnded_ = false;
    }
}

MixVoice::~MixVoice()
{
    if (resampler_)
        src_delete(resampler_);
}

bool MixVoice::ready() const
{
    return ratio_ == 1.0 || resampler_ != nullptr;
}

AudioResult MixVoice::setVolume(float volume)
{
    if (std::isnan(volume))
        return kAudioInvalidCall;
    volume_.store(std::clamp(volume, -kMaxVolume, kMaxVolume), std::memory_order_relaxed);
    return kAudioOk;
}

AudioResult MixVoice::setOutputGains(float left, float right)
{
    if (std::isnan(left) || std::isnan(right))
        return kAudioInvalidCall;
    targetGains_[0].store(std::clamp(left, 0.0f, kMaxVolume), std::memory_order_relaxed);
    targetGains_[1].store(std::clamp(right, 0.0f, kMaxVolume), std::memory_order_relaxed);
    return kAudioOk;
}

AudioResult MixVoice::submitSourceBuffer(const AudioBuffer& buffer, VoiceLane lane)
{
    return submit(buffer, std::nullopt, 1.0f, lane);
}

AudioResult MixVoice::submitSourceBufferAtFrame(const AudioBuffer& buffer, std::int64_t frame, float gain, VoiceLane lane)
{
    if (std::isnan(gain))
        return kAudioInvalidCall;
    return submit(buffer, frame, std::clamp(gain, 0.0f, kMaxVolume), lane);
}

std::unique_lock<std::mutex> MixVoice::takeTurn(VoiceLane lane)
{
    return lane == VoiceLane::Others ? std::unique_lock(othersTurn_) : std::unique_lock<std::mutex>();
}

std::uint64_t MixVoice::buffersHeld() const
{
    std::uint64_t held = mixerHeld_.load(std::memory_order_acquire);
    for (const Lane& lane : lanes_) {
        const std::uint64_t taken = lane.taken.load(std::memory_order_acquire); // before: never past published
        held += lane.published.load(std::memory_order_acquire) - taken;
    }
    return held;
}

AudioResult MixVoice::submit(const AudioBuffer& buffer, std::optional<std::int64_t> frame, float gain, VoiceLane lane)
{
    const std::uint32_t blockAlign = 2u * static_cast<std::uint32_t>(channels_);
    if (!buffer.audioData || buffer.audioBytes == 0 || buffer.audioBytes % blockAlign != 0)
        return kAudioInvalidCall;
    // A buffer plays from its first frame: its whole length, or the first playLength frames.
    const std::uint64_t frames = buffer.audioBytes / blockAlign;
    if (buffer.playBegin != 0 || buffer.playLength > frames)
        return kAudioInvalidCall;
    const std::uint64_t end = buffer.playLength != 0 ? buffer.playLength : frames;

    const std::unique_lock turn = takeTurn(lane);
    if (buffersHeld() >= kMaxQueuedBuffers)
        return kAudioQueueFull;
    Lane& way = lanes_[static_cast<std::size_t>(lane)];
    way.buffers[way.publishedByCaller % kMaxQueuedBuffers] = QueuedBuffer{
        .samples = buffer.audioData.get(),
        .endFrame = static_cast<std::uint32_t>(end),
        .submittedAt = Now(),
        .order = nextOrder_.fetch_add(1),
        .frame = frame,
        .gain = gain,
    };
    way.published.store(++way.publishedByCaller, std::memory_order_release);
    return kAudioOk;
}

AudioResult MixVoice::start(std::optional<Ticks> moment, VoiceLane lane)
{
    return request({ .kind = Request::Kind::Start, .moment = moment.value_or(Now()), .hasMoment = moment.has_value() }, lane);
}

AudioResult MixVoice::stop()
{
    return request({ .kind = Request::Kind::Stop }, VoiceLane::Others);
}

AudioResult MixVoice::cutAtFrame(std::int64_t frame, VoiceLane lane)
{
    return request({ .kind = Request::Kind::Cut, .frame = frame }, lane);
}

AudioResult MixVoice::flushSourceBuffers()
{
    return request({ .kind = Request::Kind::Flush }, VoiceLane::Others);
}

AudioResult MixVoice::request(Request request, VoiceLane lane)
{
    const std::unique_lock turn = takeTurn(lane);
    request.order = nextOrder_.fetch_add(1);
    // Full only when nothing has mixed for a queue's worth of requests: the output has stopped, or notes
    // come faster than one a frame.
    return lanes_[static_cast<std::size_t>(lane)].requests.push(request) ? kAudioOk : kAudioQueueFull;
}

AudioResult MixVoice::setTrack(int track)
{
    if (track < 0 || track > kMaxTrackOutputs)
        return kAudioInvalidCall;
    track_.store(track, std::memory_order_relaxed);
    return kAudioOk;
}

void MixVoice::destroyVoice()
{
    engine_.retireVoice(this);
}

// ---- Mixer side --------------------------------------------------------------------------------------
//
// A voice's life, as the mixer sees it (frames are output frames):
//   Stopped  --start-->                    Waiting, for the start's frame
//   Idle     --a buffer reaches the queue-->  Waiting, for the frame of a start made for it, else for its
//                                          submission's time plus the latency
//   Waiting  --a start, while waiting for a submission's frame-->  Waiting, for the start's frame
//   Waiting  --its frame comes-->          Sounding; Idle when nothing is queued by then
//   Sounding --a buffer ends-->            the next follows back to back, unless the start made for it
//                                          asks for a later frame; then Idle, and Waiting at once
//   Sounding --the last buffer ends-->     Idle
//   any      --stop-->                     Stopped; the sound under way ends, and its buffer with it
// A start made while Sounding is kept for the buffer queued behind the sound (nextStart_). A buffer
// submitted with its own frame waits for that frame alone, whatever starts say: the frame came with it.
// It also ends the sound under way there, as a new note on a drum cuts the one before it: that sound
// fades out over the 2 ms before the frame, so it neither clicks nor makes the new one late.

double MixVoice::placeAt(Ticks moment, bool hasMoment, const BlockTiming& timing) const
{
    const auto firstFrame = static_cast<double>(timing.firstFrame);
    if (!hasMoment && !timing.placeByCallTime)
        return firstFrame;
    return firstFrame
        + (static_cast<double>(moment) + static_cast<double>(timing.latency) - timing.startTicks) * timing.framesPerTick;
}

double MixVoice::placeStart(const Request& start, const BlockTiming& timing) const
{
    return placeAt(start.moment, start.hasMoment, timing);
}

void MixVoice::waitFor(double frame, bool fromStart, bool exact)
{
    phase_ = Phase::Waiting;
    startFrame_ = frame;
    startFromCall_ = fromStart;
    exactStart_ = exact;
}

bool MixVoice::nextBufferHasOwnFrame() const
{
    if (hasCurrent_ && phase_ != Phase::Sounding)
        return current_.frame.has_value();
    if (taken_ == queuedEnd_)
        return false;
    return queued(taken_).frame.has_value();
}

void MixVoice::takeRequest(const Request& request, const BlockTiming& timing)
{
    switch (request.kind) {
    case Request::Kind::Start:
        if (nextBufferHasOwnFrame()) {
            // The buffer's own frame decides; a start only lets a stopped voice play.
            if (phase_ == Phase::Stopped)
                phase_ = Phase::Idle;
        } else if (phase_ == Phase::Sounding)
            nextStart_ = request; // it decides whether the buffer queued behind follows at once
        else if (phase_ != Phase::Waiting || !startFromCall_) // a start's frame is better than a submission's
            waitFor(placeStart(request, timing), true, false);
        break;
    case Request::Kind::Stop:
        if (phase_ == Phase::Sounding)
            dropCurrent();
        phase_ = Phase::Stopped;
        nextStart_.reset();
        break;
    case Request::Kind::Cut:
        addChoke(*request.frame);
        break;
    case Request::Kind::Flush:
        // A stopped voice loses the buffer it had taken up too; a buffer submitted after the flush stays.
        if (phase_ == Phase::Stopped && hasCurrent_ && current_.order < request.order)
            dropCurrent();
        flushBefore(request.order);
        nextStart_.reset();
        break;
    }
}

void MixVoice::flushBefore(std::uint64_t order)
{
    flushedBefore_ = std::max(flushedBefore_, order);
    std::uint64_t kept = taken_;
    for (std::uint64_t at = taken_; at < queuedEnd_; ++at) {
        if (queued(at).order >= order)
            queued(kept++) = queued(at);
    }
    queuedEnd_ = kept;
    publishHeld();
}

// Takes the lanes' new buffers into the mixer's queue, in the order they were submitted.
void MixVoice::takeBuffersIn()
{
    while (queuedEnd_ - taken_ < kMaxQueuedBuffers) {
        Lane* first = nullptr;
        for (Lane& lane : lanes_) {
            const std::uint64_t taken = lane.taken.load(std::memory_order_relaxed);
            if (taken == lane.published.load(std::memory_order_acquire))
                continue;
            if (first == nullptr || lane.buffers[taken % kMaxQueuedBuffers].order <
                                        first->buffers[first->taken.load(std::memory_order_relaxed) % kMaxQueuedBuffers].order)
                first = &lane;
        }
        if (first == nullptr)
            break;
        const std::uint64_t taken = first->taken.load(std::memory_order_relaxed);
        const QueuedBuffer& buffer = first->buffers[taken % kMaxQueuedBuffers];
        // One a flush made after it has already passed is dropped as it comes in.
        if (buffer.order >= flushedBefore_) {
            queued(queuedEnd_) = buffer;
            placeByFrame(queuedEnd_++);
        }
        first->taken.store(taken + 1, std::memory_order_release);
    }
    publishHeld();
}

// Takes up the lanes' requests in the order they were made.
void MixVoice::takeRequests(const BlockTiming& timing)
{
    for (;;) {
        Lane* first = nullptr;
        for (Lane& lane : lanes_) {
            const Request* next = lane.requests.front();
            if (next != nullptr && (first == nullptr || next->order < first->requests.front()->order))
                first = &lane;
        }
        if (first == nullptr)
            return;
        takeRequest(*first->requests.pop(), timing);
    }
}

namespace {

bool DueBefore(const std::optional<std::int64_t>& frame, const std::optional<std::int64_t>& other)
{
    return frame && other && *frame < *other;
}

} // namespace

// Keeps the buffers queued with their own frames in the order of those frames: a note placed after
// another may be due before it (a pad hit placed a cycle ahead, behind a step placed a lead ahead). A
// buffer without a frame keeps its place.
void MixVoice::placeByFrame(std::uint64_t index)
{
    for (std::uint64_t at = index; at > taken_ && DueBefore(queued(at).frame, queued(at - 1).frame); --at)
        std::swap(queued(at), queued(at - 1));
}

// A sound still waiting for its frame goes back into the queue behind one due before it.
void MixVoice::orderQueue()
{
    if (hasCurrent_ && phase_ == Phase::Waiting && taken_ < queuedEnd_ && DueBefore(queued(taken_).frame, current_.frame)) {
        std::swap(current_, queued(taken_));
        for (std::uint64_t at = taken_; at + 1 < queuedEnd_ && DueBefore(queued(at + 1).frame, queued(at).frame); ++at)
            std::swap(queued(at), queued(at + 1));
        waitFor(static_cast<double>(*current_.frame), true, true);
    }
}

bool MixVoice::loadNext()
{
    if (taken_ == queuedEnd_)
        return false;
    current_ = queued(taken_);
    ++taken_;
    hasCurrent_ = true;
    position_ = 0;
    publishHeld();
    return true;
}

// The frame at which the next queued buffer asks to sound, when it asks for one.
std::optional<double> MixVoice::nextStartFrame(const QueuedBuffer& next, const BlockTiming& timing) const
{
    if (next.frame)
        return static_cast<double>(*next.frame);
    if (nextStart_ && (nextStart_->hasMoment || timing.placeByCallTime))
        return placeStart(*nextStart_, timing);
    if (timing.placeByCallTime)
        return placeAt(next.submittedAt, true, timing);
    return std::nullopt;
}

// At the end of a buffer: whether the next one follows back to back. It does unless its start asks for a
// frame after this sound's end; judging by output frames keeps the choice free of how far ahead the
// mixer happens to run.
bool MixVoice::chainNext(const BlockTiming& timing)
{
    if (taken_ == queuedEnd_)
        return false;
    const std::optional<double> frame = nextStartFrame(queued(taken_), timing);
    const double soundEnd = soundOrigin_ + static_cast<double>(soundFrames_) * ratio_;
    if (frame && *frame > soundEnd + ratio_)
        return false;
    nextStart_.reset();
    bufferBegan_ = std::llround(soundOrigin_ + static_cast<double>(soundFrames_) * ratio_);
    return loadNext();
}

void MixVoice::finishCurrent()
{
    hasCurrent_ = false;
    publishHeld();
}

void MixVoice::dropCurrent()
{
    hasCurrent_ = false;
    endSound();
    publishHeld();
}

void MixVoice::endSound()
{
    if (phase_ == Phase::Sounding)
        phase_ = Phase::Idle;
    soundFrames_ = 0;
    fadeCut_.reset();
    inputEnded_ = false;
    inputFrames_ = 0;
    inputUsed_ = 0;
    if (resampler_)
        src_reset(resampler_);
}

void MixVoice::publishHeld()
{
    mixerHeld_.store(queuedEnd_ - taken_ + (hasCurrent_ ? 1u : 0u), std::memory_order_release);
}

// Reads source frames from the current buffer, up to its end and the start of one that follows it back
// to back: the caller then sees where the buffer queued behind that one cuts it.
int MixVoice::readFrames(float* destination, int frames, const BlockTiming& timing)
{
    int done = 0;
    bool chained = false;
    while (done < frames && hasCurrent_ && !chained) {
        const int take = static_cast<int>(std::min<std::uint32_t>(frames - done, current_.endFrame - position_));
        const std::int16_t* source = current_.samples + static_cast<std::size_t>(position_) * channels_;
        float* target = destination + static_cast<std::size_t>(done) * channels_;
        const float scale = current_.gain * (1.0f / 32768.0f);
        for (int i = 0; i < take * channels_; ++i)
            target[i] = source[i] * scale;
        position_ += take;
        done += take;
        soundFrames_ += static_cast<std::uint64_t>(take);
        if (position_ == current_.endFrame) {
            finishCurrent();
            chained = chainNext(timing);
        }
    }
    return done;
}

// Fills `frames` output-rate frames of this sound; returns fewer when the sound ends.
int MixVoice::renderFrames(float* destination, int frames, const BlockTiming& timing)
{
    if (!resampler_)
        return readFrames(destination, frames, timing);

    int done = 0;
    while (done < frames) {
        if (inputUsed_ == inputFrames_ && !inputEnded_) {
            inputFrames_ = readFrames(input_.data(), kInputChunkFrames, timing);
            inputUsed_ = 0;
            inputEnded_ = !hasCurrent_;
        }
        SRC_DATA data{};
        data.data_in = input_.data() + static_cast<std::size_t>(inputUsed_) * channels_;
        data.input_frames = inputFrames_ - inputUsed_;
        data.data_out = destination + static_cast<std::size_t>(done) * channels_;
        data.output_frames = frames - done;
        data.src_ratio = ratio_;
        data.end_of_input = inputEnded_ ? 1 : 0;
        if (src_process(resampler_, &data) != 0)
            break;
        inputUsed_ += static_cast<int>(data.input_frames_used);
        done += static_cast<int>(data.output_frames_gen);
        if (data.output_frames_gen == 0 && (inputEnded_ || data.input_frames_used == 0))
            break;
    }
    return done;
}

// The frame the buffer queued next came with, if any.
std::optional<std::int64_t> MixVoice::queuedFrame() const
{
    if (taken_ == queuedEnd_)
        return std::nullopt;
    return queued(taken_).frame;
}

// Where the sound under way is cut: the frame of the buffer queued behind it, when it came with one
// that comes before the sound's end. `now` is the output frame the sound has reached.
std::optional<std::int64_t> MixVoice::cutFrame(std::int64_t now) const
{
    const std::optional<std::int64_t> frame = queuedFrame();
    if (phase_ != Phase::Sounding || !frame || *frame >= soundEnd(now))
        return std::nullopt;
    return frame;
}

// The output frame the sound under way ends on, having reached `now`.
std::int64_t MixVoice::soundEnd(std::int64_t now) const
{
    // The source frames still to sound: those of the buffer, and those read ahead into the resampler.
    const double left = (hasCurrent_ ? current_.endFrame - position_ : 0) + (inputFrames_ - inputUsed_);
    return now + static_cast<std::int64_t>(std::ceil(left * ratio_));
}

// Keeps the cuts asked for in frame order; each ends the sound that began before it and still plays
// on it, so a later one is kept for a later sound. With no room left, the latest is given up.
void MixVoice::addChoke(std::int64_t frame)
{
    if (chokesEnd_ - chokesBegin_ == chokes_.size()) {
        --chokesEnd_;
        frame = std::min(frame, choke(chokesEnd_));
    }
    std::uint64_t at = chokesEnd_++;
    for (; at > chokesBegin_ && choke(at - 1) > frame; --at)
        choke(at) = choke(at - 1);
    choke(at) = frame;
}

// Forgets the cuts before `frame`: nothing they could end sounds any more.
void MixVoice::dropChokesBefore(std::int64_t frame)
{
    while (chokesBegin_ != chokesEnd_ && choke(chokesBegin_) < frame)
        ++chokesBegin_;
}

// The frame a cut asked for ends the sound under way on, when it comes before the sound's own end; a
// frame already mixed ends it over the next 2 ms.
std::optional<std::int64_t> MixVoice::chokeFrame(std::int64_t now)
{
    if (phase_ != Phase::Sounding)
        return std::nullopt;
    // A cut on the frame this sound began on, or before it, was for what played before: hits on one
    // frame all sound.
    dropChokesBefore(bufferBegan_ + 1);
    if (chokesBegin_ == chokesEnd_)
        return std::nullopt;
    std::int64_t& next = choke(chokesBegin_);
    if (next < now)
        next = now + cutFadeFrames_;
    if (next >= soundEnd(now))
        return std::nullopt; // it ends before: a sound that begins later may still be cut
    return next;
}

// Fades the rendered frames from `firstFrame` on down to nothing at `cut`: over 2 ms, or over what is
// left when the cut comes later than that.
void MixVoice::fadeBeforeCut(std::int64_t cut, std::int64_t firstFrame, int frames)
{
    if (fadeCut_ != cut) {
        fadeCut_ = cut;
        fadeFrames_ = static_cast<int>(std::clamp<std::int64_t>(cut - firstFrame, 1, cutFadeFrames_));
    }
    for (int i = 0; i < frames; ++i) {
        const std::int64_t left = cut - (firstFrame + i);
        if (left >= fadeFrames_)
            continue;
        const float gain = static_cast<float>(std::max<std::int64_t>(left, 0)) / static_cast<float>(fadeFrames_);
        for (int channel = 0; channel < channels_; ++channel)
            voiceFrames_[static_cast<std::size_t>(i) * channels_ + channel] *= gain;
    }
}

bool MixVoice::idle() const
{
    const bool lanesEmpty = std::all_of(lanes_.begin(), lanes_.end(), [](const Lane& lane) {
        return lane.taken.load(std::memory_order_relaxed) == lane.published.load(std::memory_order_acquire);
    });
    return (phase_ == Phase::Idle || phase_ == Phase::Stopped) && !hasCurrent_ && !nextStart_ && taken_ == queuedEnd_ &&
           lanesEmpty;
}

// Follows the output gains' targets: at once while nothing sounds, else in a glide of 5 ms.
void MixVoice::followGainTargets()
{
    for (std::size_t channel = 0; channel < gains_.size(); ++channel) {
        const float target = targetGains_[channel].load(std::memory_order_relaxed);
        if (phase_ != Phase::Sounding) {
            gains_[channel] = rampTarget_[channel] = target;
            rampLeft_[channel] = 0;
        } else if (target != rampTarget_[channel]) {
            rampTarget_[channel] = target;
            gainSteps_[channel] = (target - gains_[channel]) / static_cast<float>(gainRampFrames_);
            rampLeft_[channel] = gainRampFrames_;
        }
    }
}

// Adds `frames` rendered frames into the mix at `cursor`, each route at its output channel's gain.
void MixVoice::mixRendered(float* mix, int cursor, int frames)
{
    const float volume = volume_.load(std::memory_order_relaxed);
    std::array<float, 2> endGains = gains_;
    std::array<int, 2> endLeft = rampLeft_;
    for (const ChannelRoute& route : routes_) {
        float* target = mix + static_cast<std::size_t>(cursor) * outputChannels_ + route.to;
        const float* source = voiceFrames_.data() + route.from;
        const auto channel = static_cast<std::size_t>(route.to);
        if (channel >= gains_.size() || rampLeft_[channel] == 0) {
            const float gain = route.gain * volume * (channel < gains_.size() ? gains_[channel] : 1.0f);
            for (int frame = 0; frame < frames; ++frame)
                target[static_cast<std::size_t>(frame) * outputChannels_] += source[static_cast<std::size_t>(frame) * channels_] * gain;
            continue;
        }
        // Gliding: the gain moves a step a frame until the glide ends on its target, then holds.
        float gain = gains_[channel];
        int left = rampLeft_[channel];
        for (int frame = 0; frame < frames; ++frame) {
            if (left > 0)
                gain = --left == 0 ? rampTarget_[channel] : gain + gainSteps_[channel];
            target[static_cast<std::size_t>(frame) * outputChannels_] +=
                source[static_cast<std::size_t>(frame) * channels_] * route.gain * volume * gain;
        }
        endGains[channel] = gain;
        endLeft[channel] = left;
    }
    gains_ = endGains;
    rampLeft_ = endLeft;
}

void MixVoice::mixInto(float* mix, int frames, const BlockTiming& timing, std::uint64_t& lateStarts)
{
    // Real time: no allocation, no locks.
    takeBuffersIn();
    takeRequests(timing);
    orderQueue();
    if (!ready()) {
        // No resampler could be made for the output's new rate: silent, never off pitch.
        dropCurrent();
        taken_ = queuedEnd_;
        publishHeld();
        nextStart_.reset();
        if (phase_ != Phase::Stopped)
            phase_ = Phase::Idle;
        return;
    }
    followGainTargets();
    // A cut whose frame went by with nothing sounding has nothing left to end.
    if (phase_ != Phase::Sounding)
        dropChokesBefore(timing.firstFrame);

    // One pass per sound in this block: a sound that ends may let the next one begin further on.
    int cursor = 0;
    while (cursor < frames) {
        if (!hasCurrent_ && phase_ != Phase::Sounding)
            loadNext();
        if (phase_ == Phase::Stopped)
            return;
        if (phase_ == Phase::Idle) {
            if (!hasCurrent_)
                return;
            // Woken by a submission, or by the end of the sound before it.
            if (current_.frame)
                waitFor(static_cast<double>(*current_.frame), true, true);
            else
                waitFor(nextStart_ ? placeStart(*nextStart_, timing) : placeAt(current_.submittedAt, false, timing),
                        nextStart_.has_value(), nextStart_ && nextStart_->frame);
            nextStart_.reset();
        }
        if (phase_ == Phase::Waiting) {
            const double offset = std::round(startFrame_ - static_cast<double>(timing.firstFrame));
            if (offset >= frames)
                return;
            if (offset < 0)
                ++lateStarts;
            if (!hasCurrent_) {
                phase_ = Phase::Idle; // the frame came with nothing to play
                continue;
            }
            // A sound placed on an exact frame that the mix passed before it came (the machine stalled
            // between placing and mixing) is lost, as a step whose frame went by is: never heard late.
            if (exactStart_ && offset < cursor) {
                phase_ = Phase::Idle;
                finishCurrent();
                continue;
            }
            phase_ = Phase::Sounding;
            cursor = std::max(cursor, offset < 0 ? 0 : static_cast<int>(offset));
            soundOrigin_ = static_cast<double>(timing.firstFrame + cursor);
            bufferBegan_ = timing.firstFrame + cursor;
        }

        const int wanted = frames - cursor;
        const std::int64_t now = timing.firstFrame + cursor;
        std::optional<std::int64_t> cut = cutFrame(now);
        while (cut && *cut < now) {
            // Its frame went by before it came: lost, as any late note, and the sound under way plays on.
            ++taken_;
            publishHeld();
            ++lateStarts;
            cut = cutFrame(now);
        }
        const std::optional<std::int64_t> choke = chokeFrame(now);
        const bool choked = choke && (!cut || *choke < *cut);
        if (choked)
            cut = choke;
        const std::int64_t cutOffset = cut ? *cut - timing.firstFrame : frames;
        const int length = static_cast<int>(std::clamp<std::int64_t>(cutOffset - cursor, 0, wanted));
        const int rendered = renderFrames(voiceFrames_.data(), length, timing);
        if (cut)
            fadeBeforeCut(*cut, timing.firstFrame + cursor, rendered);
        mixRendered(mix, cursor, rendered);
        cursor += rendered;
        if (choked && cursor >= cutOffset) {
            // Choked: the sound ends here, and what is queued behind it waits for its own frame.
            dropChokesBefore(*choke + 1);
            dropCurrent();
            continue;
        }
        if (cut && cursor >= cutOffset && queuedFrame() == cut) { // not taken up back to back meanwhile
            // The next sound begins here; it finds its frame, or its frame passed and it is lost.
            dropCurrent();
            continue;
        }
        if (resampler_ ? rendered < wanted : !hasCurrent_) { // the sound ended, and nothing followed it on
            endSound();
            if (taken_ == queuedEnd_)
                nextStart_.reset(); // it came with no buffer behind it: a start on a sounding voice
        }
    }
}

} // namespace audio
