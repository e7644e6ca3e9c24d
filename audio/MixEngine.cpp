#include "MixEngine.h"

#include "MixVoice.h"
#include "AudioOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>
#include <thread>

namespace audio {

AudioResult AudioEngine::Create(std::unique_ptr<AudioEngine>& engine, std::string& reason)
{
    engine.reset(new (std::nothrow) MixEngine());
    if (!engine) {
        reason = DescribeAudioResult(kAudioOutOfMemory);
        return kAudioOutOfMemory;
    }
    return kAudioOk;
}

namespace {

// The mix bus's limit: samples up to -1 dBFS pass unchanged (every mix that fits sounds as it always
// did); louder ones bend smoothly towards full scale and never reach past it, so accents stacked on
// four tracks neither wrap nor clip harshly.
float SoftLimit(float sample)
{
    constexpr float kKnee = 0.891f; // -1 dBFS
    const float size = std::abs(sample);
    if (size <= kKnee)
        return sample;
    const float bent = kKnee + (1.0f - kKnee) * std::tanh((size - kKnee) / (1.0f - kKnee));
    return std::copysign(std::min(bent, 1.0f), sample);
}

// A stereo track's bus in one pass: into the mix, and apart into the track's two buffers. None of them
// overlap, which lets the compiler take several frames at a time.
void SpreadStereo(const float* __restrict bus, float* __restrict mix, float* __restrict left, float* __restrict right,
                  int frames)
{
    for (int frame = 0; frame < frames; ++frame) {
        const float first = bus[2 * frame];
        const float second = bus[2 * frame + 1];
        mix[2 * frame] += first;
        mix[2 * frame + 1] += second;
        left[frame] = first;
        right[frame] = second;
    }
}

} // namespace

MixEngine::MixEngine() = default;

// How often a wanted output is checked: a sound server that comes back is heard again this soon.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);

MixEngine::~MixEngine()
{
    {
        std::lock_guard lock(watchMutex_);
        watchEnding_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
    device_.reset(); // joins the audio thread
    for (auto& slot : voices_)
        delete slot.load();
}

AudioResult MixEngine::prepareMix(int sampleRate, int channels)
{
    channels_ = channels; // before the rate: whoever sees a rate sees the channels
    mix_.assign(static_cast<std::size_t>(kMaxBlockFrames) * channels, 0.0f);
    silentBlock_.assign(mix_.size(), 0.0f);
    rate_ = sampleRate;
    makeTrackBuses();
    return kAudioOk;
}

// Once the mix has its format and track outputs are asked for.
void MixEngine::makeTrackBuses()
{
    std::lock_guard lock(trackBusMutex_);
    if (trackBusMemory_ || rate_.load() == 0 || trackOutputs_.load() == 0)
        return;
    const std::size_t size = static_cast<std::size_t>(kMaxTrackOutputs) * kMaxBlockFrames * channels_;
    trackBusMemory_.reset(new (std::nothrow) float[size]());
    trackBuses_.store(trackBusMemory_.get(), std::memory_order_release);
}

void MixEngine::setTrackOutputs(int tracks)
{
    trackOutputs_.store(std::clamp(tracks, 0, kMaxTrackOutputs));
    makeTrackBuses();
    // Ports are made and removed by the watcher, never by the caller: a server's requests may take a while.
    watchWake_.notify_all();
}

AudioResult MixEngine::createMasteringVoice(MasteringVoice*& voice, OutputKind kind)
{
    if (rate_ != 0) {
        error_ = "There is already a mastering voice.";
        return kAudioInvalidCall;
    }
    auto device = OpenOutput(*this, kind, error_);
    // A JACK server is never started for us: one that comes later is joined, as one that restarts is,
    // and meanwhile the mix runs into nothing, in the format most servers run.
    const bool awaited = !device && kind == OutputKind::Jack;
    if (!device && !awaited)
        return kAudioDeviceError;
    prepareMix(device ? device->sampleRate() : kAwaitedRate, device ? device->channels() : kAwaitedChannels);
    {
        std::lock_guard lock(outputMutex_);
        if (device) {
            outputTimingChanged(device->latency(), device->blockFrames());
            driver_ = device->driver();
            device_ = std::move(device);
            device_->resume();
        } else {
            driver_ = "jack";
            silentUntil_ = static_cast<double>(Now());
        }
    }
    voice = &master_;
    watcher_ = std::thread([this] { watchOutput(); });
    wantOutput(true);
    return awaited ? kAudioOutputAwaited : kAudioOk;
}

AudioResult MixEngine::createOfflineMasteringVoice(MasteringVoice*& voice, int sampleRate, int channels)
{
    if (rate_ != 0 || !RateFits(sampleRate) || !ChannelsFit(channels)) {
        error_ = rate_ != 0 ? "There is already a mastering voice." : "The output format is out of range.";
        return kAudioInvalidCall;
    }
    offline_ = true;
    offlineOrigin_ = Now();
    prepareMix(sampleRate, channels);
    voice = &master_;
    return kAudioOk;
}

AudioResult MixEngine::createSourceVoice(SourceVoice*& voice, const WaveFormat& format)
{
    if (rate_ == 0) {
        error_ = "There is no mastering voice.";
        return kAudioInvalidCall;
    }
    if (!FormatFits(format)) {
        error_ = "The voice format is not 16-bit PCM with 1 to 64 channels at 1000 to 200000 Hz.";
        return kAudioInvalidCall;
    }
    std::lock_guard rateLock(rateMutex_);
    auto made = std::make_unique<MixVoice>(*this, format, rate_, channels_, kMaxBlockFrames);
    if (!made->ready()) {
        error_ = "The rate converter could not be made.";
        return kAudioOutOfMemory;
    }
    for (auto& slot : voices_) {
        MixVoice* expected = nullptr;
        if (slot.compare_exchange_strong(expected, made.get())) {
            voice = made.release();
            return kAudioOk;
        }
    }
    error_ = "Too many voices.";
    return kAudioOutOfMemory;
}

void MixEngine::changeRate(int rate)
{
    std::lock_guard rateLock(rateMutex_);
    // Counted as a mixing block: a voice being retired meanwhile is freed only once this is done with it.
    mixing_.fetch_add(1);
    const std::int64_t since = framesMixed_ + framesToSkip_.load();
    // The block clock is moved on to the first frame at the new rate, when it sounds by the old one, so
    // that frames are placed by the new rate from there at once, not from the last block mixed.
    const double sinceTicks = momentOfFrame(since);
    const std::uint64_t blockSequence = blockClockSequence_.load(std::memory_order_relaxed);
    blockClockSequence_.store(blockSequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    blockClockFrame_.store(since, std::memory_order_relaxed);
    blockClockTicks_.store(sinceTicks, std::memory_order_relaxed);
    blockClockMixed_.store(std::max(blockClockMixed_.load(std::memory_order_relaxed), since), std::memory_order_relaxed);
    blockClockSequence_.store(blockSequence + 2, std::memory_order_release);

    const std::uint32_t sequence = rateSequence_.load(std::memory_order_relaxed);
    rateSequence_.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    rate_.store(rate, std::memory_order_relaxed);
    rateSince_.store(since, std::memory_order_relaxed);
    rateChanges_.fetch_add(1, std::memory_order_relaxed);
    rateSequence_.store(sequence + 2, std::memory_order_release);
    for (auto& slot : voices_) {
        if (MixVoice* voice = slot.load())
            voice->outputRateChanged(rate);
    }
    mixing_.fetch_add(1);
}

OutputRate MixEngine::outputRate() const
{
    for (;;) {
        const std::uint32_t sequence = rateSequence_.load(std::memory_order_acquire);
        const OutputRate rate{.rate = rate_.load(std::memory_order_relaxed),
                              .since = rateSince_.load(std::memory_order_relaxed),
                              .changes = rateChanges_.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence % 2 == 0 && rateSequence_.load(std::memory_order_relaxed) == sequence)
            return rate;
    }
}

AudioResult MixEngine::setOfflineSampleRate(int rate)
{
    if (!offline_ || !RateFits(rate))
        return kAudioInvalidCall;
    if (rate == rate_)
        return kAudioOk;
    // Frame n sounds at the origin plus n at the rate; the frames mixed so far keep their moments.
    const double mixed = static_cast<double>(framesMixed_) * static_cast<double>(TickFrequency());
    offlineOrigin_ += static_cast<Ticks>(std::llround(mixed / rate_ - mixed / rate));
    changeRate(rate);
    return kAudioOk;
}

void MixEngine::retireVoice(MixVoice* voice)
{
    for (auto& slot : voices_) {
        MixVoice* expected = voice;
        if (slot.compare_exchange_strong(expected, nullptr))
            break;
    }
    // A block that began before the slot was cleared may still hold the voice; one that begins after
    // cannot. Wait only for the block under way: a device that stopped calling back leaves `mixing_` even.
    const std::uint64_t seen = mixing_.load();
    if (seen % 2 == 1) {
        while (mixing_.load() == seen)
            std::this_thread::yield();
    }
    delete voice;
}

std::string MixEngine::errorText() const
{
    return error_;
}

void MixEngine::outputTimingChanged(Ticks latency, int blockFrames)
{
    latency_.store(latency, std::memory_order_relaxed);
    deviceBlockFrames_.store(blockFrames, std::memory_order_relaxed);
}

Ticks MixEngine::outputLatency() const
{
    return latency_.load(std::memory_order_relaxed);
}

void MixEngine::setOfflineClockOrigin(Ticks origin)
{
    offlineOrigin_ = origin;
}

bool MixEngine::offlineVoicesIdle() const
{
    for (const auto& slot : voices_) {
        if (const MixVoice* voice = slot.load(); voice != nullptr && !voice->idle())
            return false;
    }
    return true;
}

void MixEngine::setOfflineLatency(Ticks latency)
{
    if (offline_)
        latency_.store(latency);
}

void MixEngine::suspendOutput(const std::function<bool()>& stillIdle)
{
    std::lock_guard lock(outputMutex_);
    // A JACK server that is away is still looked for while idle: the transport or midi_in may want us
    // before the window does.
    const bool staysOpen = device_ ? device_->staysOpenWhileIdle() : driver_ == "jack";
    if (offline_ || staysOpen || !stillIdle())
        return;
    device_.reset(); // joins the audio thread; voices keep their state
    silentUntil_.reset();
    wantOutput(false);
}

AudioResult MixEngine::resumeOutput()
{
    std::lock_guard lock(outputMutex_);
    if (offline_ || rate_ == 0)
        return kAudioOk;
    wantOutput(true);
    std::string reason;
    const AudioResult result = restoreOutput(reason);
    if (Failed(result))
        error_ = reason; // the caller's thread, as errorText() wants
    return result;
}

// Opens the device again in the format the mix was prepared for.
AudioResult MixEngine::openDevice(std::string& reason)
{
    const OutputReopen reopen{.rate = rate_, .channels = channels_, .driver = driver_, .queueFrames = lostQueueFrames_};
    auto device = OpenOutput(*this, OutputKind::Automatic, reason, &reopen);
    if (!device)
        return kAudioDeviceError;
    // Opening can take a while as a sound server comes back; the mix keeps the time meanwhile, so that
    // the new device takes over on the frame that is due now.
    // Where the clock had got to: frame `kept.frame` sounds at `kept.ticks`.
    std::optional<BlockClock> kept;
    if (silentUntil_) {
        mixIntoNothing();
        kept = BlockClock{.frame = framesMixed_, .ticks = *silentUntil_};
    }
    // A server may come back at another rate (a JACK server started again): the mix follows it.
    if (device->sampleRate() != rate_)
        changeRate(device->sampleRate());
    outputTimingChanged(device->latency(), device->blockFrames());
    device_ = std::move(device);
    silentUntil_.reset();
    settling_.store(kept.has_value());
    const std::uint64_t before = mixing_.load();
    device_->resume();
    // A start placed before the first blocks are mixed would sound late; wait for two of them. A device
    // that takes over from the mix into nothing is given a few more, until its clock reads true.
    const std::uint64_t blocks = kept ? 48 : 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (mixing_.load() < before + 2 * blocks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (kept) {
        // The new device's first frames sound a queue after it began: the frames that time took are
        // counted, not mixed, so that every frame sounds when the grid says.
        const BlockClock clock = blockClock();
        const double framesPerTick = static_cast<double>(rate_) / static_cast<double>(TickFrequency());
        const std::int64_t due = kept->frame + std::llround((clock.ticks - kept->ticks) * framesPerTick);
        if (due > clock.frame)
            framesToSkip_.store(due - clock.frame);
        settling_.store(false); // after the skip is set: the first block heard takes it
    }
    return kAudioOk;
}

// Makes sure a wanted output plays: a lost device is closed and reopened; while that fails, the voices
// are mixed into nothing up to now.
AudioResult MixEngine::restoreOutput(std::string& reason)
{
    if (device_ && !device_->lost())
        return kAudioOk;
    if (device_) {
        outputLosses_.fetch_add(1, std::memory_order_relaxed);
        wakeIncomingWaiter(); // what came in through the output has stopped coming: the follower is told
        lostQueueFrames_ = device_->queueFrames();
        device_.reset(); // the output's thread is no longer mixing: from here the mix is ours to keep going
        // The device may have stopped calling back a while before it said so: take up the mix from
        // where it stopped, so that the frames keep the clock's time.
        silentUntil_ = momentOfFrame(framesMixed_);
    }
    if (silentUntil_)
        mixIntoNothing();
    if (openDevice(reason) == kAudioOk)
        return kAudioOk;
    if (!silentUntil_)
        silentUntil_ = static_cast<double>(Now());
    return kAudioDeviceError;
}

void MixEngine::mixIntoNothing()
{
    const double framesPerTick = static_cast<double>(rate_) / static_cast<double>(TickFrequency());
    const double now = static_cast<double>(Now());
    auto frames = static_cast<std::int64_t>((now - *silentUntil_) * framesPerTick);
    // After a long stall only the last second is mixed. The frames before it are counted and not mixed:
    // what fell due in them is dropped, and the output's frames keep the clock's time, so every later
    // step keeps its place on the grid.
    if (const std::int64_t skipped = frames - rate_; skipped > 0) {
        framesMixed_ += skipped;
        *silentUntil_ += static_cast<double>(skipped) / framesPerTick;
        frames -= skipped;
    }
    while (frames > 0) {
        const int chunk = static_cast<int>(std::min<std::int64_t>(frames, kMaxBlockFrames));
        mixBlock(silentBlock_.data(), chunk,
                 {.startTicks = *silentUntil_, .framesPerTick = framesPerTick, .latency = latency_.load(),
                  .placeByCallTime = true});
        *silentUntil_ += chunk / framesPerTick;
        frames -= chunk;
    }
}

void MixEngine::wantOutput(bool wanted)
{
    {
        std::lock_guard lock(watchMutex_);
        outputWanted_ = wanted;
    }
    watchWake_.notify_all();
}

// The watcher's thread: costs nothing while no output is wanted.
void MixEngine::watchOutput()
{
    std::unique_lock lock(watchMutex_);
    while (!watchEnding_) {
        if (outputWanted_)
            watchWake_.wait_for(lock, kWatchInterval);
        else
            watchWake_.wait(lock);
        if (watchEnding_ || !outputWanted_)
            continue;
        lock.unlock();
        std::string said;
        {
            std::lock_guard output(outputMutex_);
            bool stillWanted = false;
            {
                std::lock_guard watch(watchMutex_); // a suspend may have come in between
                stillWanted = outputWanted_ && !watchEnding_;
            }
            std::string ignored; // the watcher's attempts are quiet; Start reports its own
            if (stillWanted)
                restoreOutput(ignored);
            if (stillWanted && device_)
                said = device_->setTrackOutputs(trackBuses_.load() != nullptr ? trackOutputs_.load() : 0) +
                       device_->tend();
        }
        // A stderr nobody reads may block: it holds up the watcher alone, never the sound or a caller.
        if (!said.empty())
            std::fputs(said.c_str(), stderr);
        lock.lock();
    }
}

bool MixEngine::sendMidi(std::int64_t frame, const std::uint8_t* bytes, int size, MidiLane lane)
{
    if (bytes == nullptr || size < 1 || size > 3)
        return false;
    MidiMessage message{.frame = frame, .size = static_cast<std::uint8_t>(size)};
    std::copy_n(bytes, size, message.bytes.begin());
    if (lane == MidiLane::Steps)
        return midiFromSteps_.push(message); // one sender: the steps never wait on anyone
    std::lock_guard lock(othersSendMutex_); // the others take turns; the mixing thread never waits
    return midiFromOthers_.push(message);
}

AudioEngineStatistics MixEngine::statistics() const
{
    std::lock_guard lock(outputMutex_);
    AudioEngineStatistics statistics{
        .blocks = blocks_.load(std::memory_order_relaxed),
        .lateStarts = lateStarts_.load(std::memory_order_relaxed),
        .gaps = device_ ? device_->gaps() : 0,
        .outputRecoveries = device_ ? device_->recoveries() : 0,
    };
    if (device_)
        device_->addCallbackTimes(statistics);
    return statistics;
}

void MixEngine::renderOffline(std::span<float> interleaved)
{
    if (!offline_) {
        std::fill(interleaved.begin(), interleaved.end(), 0.0f);
        return;
    }
    const auto frames = static_cast<std::int64_t>(interleaved.size() / channels_);
    const double framesPerTick = static_cast<double>(rate_) / static_cast<double>(TickFrequency());
    const BlockTiming timing{
        .startTicks = static_cast<double>(offlineOrigin_) + static_cast<double>(framesMixed_) / framesPerTick,
        .framesPerTick = framesPerTick,
        .latency = 0,
        .placeByCallTime = false,
    };
    mixBlock(interleaved.data(), static_cast<int>(frames), timing);
}

MixEngine::BlockClock MixEngine::blockClock() const
{
    BlockClock clock;
    std::uint64_t sequence = 0;
    for (;;) {
        sequence = blockClockSequence_.load(std::memory_order_acquire);
        clock.frame = blockClockFrame_.load(std::memory_order_relaxed);
        clock.ticks = blockClockTicks_.load(std::memory_order_relaxed);
        clock.mixed = blockClockMixed_.load(std::memory_order_relaxed);
        // The fields' loads must be done before the count is read again, or a torn read could pass.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence % 2 == 0 && blockClockSequence_.load(std::memory_order_relaxed) == sequence)
            break;
    }
    if (offline_ && sequence == 0)
        clock.ticks = static_cast<double>(offlineOrigin_); // nothing rendered yet
    return clock;
}

double MixEngine::momentOfFrame(std::int64_t frame) const
{
    const BlockClock clock = blockClock();
    const double ticksPerFrame = static_cast<double>(TickFrequency()) / static_cast<double>(rate_);
    return clock.ticks + static_cast<double>(frame - clock.frame) * ticksPerFrame;
}

std::int64_t MixEngine::frameForMoment(Ticks moment) const
{
    if (rate_ == 0)
        return 0;
    const BlockClock clock = blockClock();
    const double framesPerTick = static_cast<double>(rate_) / static_cast<double>(TickFrequency());
    const double heard = static_cast<double>(moment) + static_cast<double>(outputLatency());
    const auto estimate = clock.frame + static_cast<std::int64_t>(std::llround((heard - clock.ticks) * framesPerTick));
    const std::int64_t unmixed = firstPlaceableFrame(clock); // the same reading as the estimate
    if (offline_)
        return std::max(estimate, unmixed); // offline frames keep the clock's time by definition
    // A device that stands still (it stopped calling back, its sound server stalls) holds its frames
    // back: time for music goes on only as the output plays.
    const auto latencyFrames = static_cast<std::int64_t>(static_cast<double>(outputLatency()) * framesPerTick);
    const std::int64_t reachable = clock.mixed + latencyFrames + 2 * kMaxBlockFrames;
    return std::max(std::min(estimate, reachable), unmixed);
}

std::int64_t MixEngine::firstPlaceableFrame() const
{
    return firstPlaceableFrame(blockClock());
}

std::int64_t MixEngine::firstPlaceableFrame(const BlockClock& clock) const
{
    if (offline_)
        return clock.mixed;
    // The block under way is covered, and the next may begin before a start made now reaches the mixer.
    return clock.mixed + std::max(1, deviceBlockFrames_.load(std::memory_order_relaxed));
}

Ticks MixEngine::momentForFrame(std::int64_t frame) const
{
    if (rate_ == 0)
        return 0;
    return static_cast<Ticks>(std::floor(momentOfFrame(frame))) - outputLatency();
}

void MixEngine::mixBlock(float* output, int frames, BlockTiming timing, const TrackOutputs* tracks)
{
    // Real time: no allocation, no locks.
    mixing_.fetch_add(1); // odd: voices seen from here on stay alive until the matching add below
    const bool settling = settling_.load(); // before the skip, which is set before settling ends
    if (framesToSkip_.load(std::memory_order_relaxed) != 0)
        framesMixed_ += framesToSkip_.exchange(0);
    timing.firstFrame = framesMixed_;
    // A sequence lock: odd while the fields change. The fence keeps the field stores after the odd mark
    // on every CPU (arm64 would otherwise let a reader see new fields under the old count).
    const std::uint64_t sequence = blockClockSequence_.load(std::memory_order_relaxed);
    blockClockSequence_.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    blockClockFrame_.store(framesMixed_, std::memory_order_relaxed);
    blockClockTicks_.store(timing.startTicks, std::memory_order_relaxed);
    blockClockMixed_.store(framesMixed_ + frames, std::memory_order_relaxed);
    blockClockSequence_.store(sequence + 2, std::memory_order_release);
    std::uint64_t lateStarts = 0;
    int done = 0;
    while (frames > 0) {
        const int chunk = std::min(frames, kMaxBlockFrames);
        const std::size_t samples = static_cast<std::size_t>(chunk) * channels_;
        std::fill_n(mix_.begin(), samples, 0.0f);
        if (tracks != nullptr && tracks->tracks > 0) {
            mixByTrack(chunk, timing, lateStarts, *tracks, done, settling);
        } else {
            for (auto& slot : voices_) {
                if (MixVoice* voice = slot.load())
                    voice->mixInto(mix_.data(), chunk, timing, lateStarts);
            }
        }
        for (std::size_t i = 0; i < samples; ++i)
            output[i] = settling ? 0.0f : SoftLimit(mix_[i]);
        output += samples;
        done += chunk;
        frames -= chunk;
        framesMixed_ += chunk;
        timing.firstFrame += chunk;
        timing.startTicks += chunk / timing.framesPerTick;
    }
    blocks_.fetch_add(1, std::memory_order_relaxed);
    lateStarts_.fetch_add(lateStarts, std::memory_order_relaxed);
    mixing_.fetch_add(1);
}

void MixEngine::mixByTrack(int chunk, const BlockTiming& timing, std::uint64_t& lateStarts, const TrackOutputs& tracks,
                           int offset, bool settling)
{
    // Real time: no allocation, no locks.
    float* const buses = trackBuses_.load(std::memory_order_acquire);
    const int count = std::min(tracks.tracks, kMaxTrackOutputs);
    const auto busSamples = static_cast<std::size_t>(kMaxBlockFrames) * channels_;
    const std::size_t samples = static_cast<std::size_t>(chunk) * channels_;
    // A track's bus is cleared by the first of its voices in the chunk; one that no voice reached is silence.
    std::uint64_t reached = 0;
    for (auto& slot : voices_) {
        MixVoice* voice = slot.load();
        if (voice == nullptr)
            continue;
        const int track = voice->track();
        float* target = mix_.data();
        if (buses != nullptr && track >= 1 && track <= count && tracks.buffers[track - 1][0] != nullptr &&
            tracks.buffers[track - 1][1] != nullptr) {
            target = buses + static_cast<std::size_t>(track - 1) * busSamples;
            const std::uint64_t bit = std::uint64_t{1} << (track - 1);
            if ((reached & bit) == 0)
                std::fill_n(target, samples, 0.0f);
            reached |= bit;
        }
        voice->mixInto(target, chunk, timing, lateStarts);
    }
    for (int track = 1; track <= count; ++track) {
        const std::array<float*, 2>& out = tracks.buffers[track - 1];
        if (out[0] == nullptr || out[1] == nullptr)
            continue;
        float* const left = out[0] + offset;
        float* const right = out[1] + offset;
        if ((reached & (std::uint64_t{1} << (track - 1))) == 0) {
            std::fill_n(left, chunk, 0.0f);
            std::fill_n(right, chunk, 0.0f);
            continue;
        }
        const float* const bus = buses + static_cast<std::size_t>(track - 1) * busSamples;
        if (channels_ == 2) {
            SpreadStereo(bus, mix_.data(), left, right, chunk);
        } else {
            for (std::size_t i = 0; i < samples; ++i)
                mix_[i] += bus[i];
            const int second = std::min(1, channels_ - 1);
            for (int frame = 0; frame < chunk; ++frame) {
                left[frame] = bus[static_cast<std::size_t>(frame) * channels_];
                right[frame] = bus[static_cast<std::size_t>(frame) * channels_ + second];
            }
        }
        if (settling) {
            std::fill_n(left, chunk, 0.0f);
            std::fill_n(right, chunk, 0.0f);
        }
    }
}

void MixEngine::waitForIncoming(const std::function<bool()>& done, std::optional<Ticks> until)
{
    // An event pushed, or a wake-up made, after this reading has bumped the signal: the wait returns.
    const std::uint32_t seen = incomingSignal_.read();
    if (incoming_.empty() && !done() && !(until && *until <= Now()))
        incomingSignal_.waitForChange(seen, until);
}

void MixEngine::incomingArrived()
{
    incomingSignal_.bump(); // a futex wake: no lock, no allocation
}

void MixEngine::wakeIncomingWaiter()
{
    incomingSignal_.bump();
}

void MixEngine::startTransport()
{
    std::lock_guard lock(outputMutex_);
    if (device_)
        device_->startTransport();
}

void MixEngine::stopTransport()
{
    std::lock_guard lock(outputMutex_);
    if (device_)
        device_->stopTransport();
}

} // namespace audio
