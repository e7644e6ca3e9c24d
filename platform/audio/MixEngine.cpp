/*
 * Mixes source voices into blocks of float samples, either for a device opened through SdlOutput
 * or for a caller of renderOffline. A mastering voice must come first, because it fixes the rate
 * and channel count that source voices are built for. Blocks are made in mixBlock, which reads the
 * voices from a fixed table of atomic slots without locking. The counter mixing_ is odd while a
 * block is under way, which tells retireVoice when a voice may be deleted. The device can be
 * closed and reopened while the voices stay in their slots.
 */
#include "MixEngine.h"

#include "MixVoice.h"
#include "SdlOutput.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <thread>

namespace platform {

AudioResult AudioEngine::Create(std::unique_ptr<AudioEngine>& engine, std::string& reason)
{
    engine.reset(new (std::nothrow) audio::MixEngine());
    if (!engine) {
        reason = DescribeAudioResult(kAudioOutOfMemory);
        return kAudioOutOfMemory;
    }
    return kAudioOk;
}

} // namespace platform

namespace platform::audio {

namespace {

// CPU time of the calling thread: the mixing share stays honest when other processes take the cores.
Ticks ThreadCpuTicks()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<Ticks>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

MixEngine::MixEngine() = default;

MixEngine::~MixEngine()
{
    // This goes before the voices, since the audio thread reads them from their slots.
    device_.reset(); // joins the audio thread
    for (auto& slot : voices_)
        delete slot.load();
}

AudioResult MixEngine::prepareMix(int sampleRate, int channels)
{
    // A rate other than zero also marks that a mastering voice exists. The buffer is sized here
    // for the largest chunk, so that mixBlock never has to allocate.
    rate_ = sampleRate;
    channels_ = channels;
    mix_.assign(static_cast<std::size_t>(kMaxBlockFrames) * channels, 0.0f);
    return kAudioOk;
}

AudioResult MixEngine::createMasteringVoice(MasteringVoice*& voice)
{
    if (rate_ != 0) {
        error_ = "There is already a mastering voice.";
        return kAudioInvalidCall;
    }
    auto device = SdlOutput::Open(*this, error_);
    // Leaves rate_ at zero, so the call may be tried again.
    if (!device)
        return kAudioDeviceError;
    prepareMix(device->sampleRate(), device->channels());
    latency_.store(device->latency());
    std::lock_guard lock(outputMutex_);
    device_ = std::move(device);
    // Started last, once the format and the mix buffer that a block needs are in place.
    device_->resume();
    voice = this;
    return kAudioOk;
}

AudioResult MixEngine::createOfflineMasteringVoice(MasteringVoice*& voice, int sampleRate, int channels)
{
    if (rate_ != 0 || sampleRate < kMinVoiceRate || sampleRate > kMaxVoiceRate || channels < 1
        || channels > kMaxVoiceChannels) {
        error_ = rate_ != 0 ? "There is already a mastering voice." : "The output format is out of range.";
        return kAudioInvalidCall;
    }
    offline_ = true;
    offlineOrigin_ = Now();
    prepareMix(sampleRate, channels);
    voice = this;
    return kAudioOk;
}

AudioResult MixEngine::createSourceVoice(SourceVoice*& voice, const WaveFormat& format, float)
{
    if (rate_ == 0) {
        error_ = "There is no mastering voice.";
        return kAudioInvalidCall;
    }
    // A frame must be packed: 16-bit stereo, for example, needs a blockAlign of 4.
    if (format.formatTag != 1 || format.bitsPerSample != 16 || format.channels < kMinVoiceChannels
        || format.channels > kMaxVoiceChannels || format.blockAlign != 2 * format.channels
        || format.sampleRate < static_cast<std::uint32_t>(kMinVoiceRate)
        || format.sampleRate > static_cast<std::uint32_t>(kMaxVoiceRate)) {
        error_ = "The voice format is not 16-bit PCM with 1 to 64 channels at 1000 to 200000 Hz.";
        return kAudioInvalidCall;
    }
    auto made = std::make_unique<MixVoice>(*this, format, rate_, channels_, kMaxBlockFrames);
    if (!made->ready()) {
        error_ = "The rate converter could not be made.";
        return kAudioOutOfMemory;
    }
    for (auto& slot : voices_) {
        MixVoice* expected = nullptr;
        // The exchange publishes a finished voice and keeps two callers from taking the same slot.
        // If every slot is taken, `made` still owns the voice and frees it on return.
        if (slot.compare_exchange_strong(expected, made.get())) {
            voice = made.release();
            return kAudioOk;
        }
    }
    error_ = "Too many voices.";
    return kAudioOutOfMemory;
}

// Must not be called from inside a block: the wait below would then hold up the very block it
// waits for.
void MixEngine::retireVoice(MixVoice* voice)
{
    for (auto& slot : voices_) {
        // Set anew for each slot, because a failed exchange overwrites it.
        MixVoice* expected = voice;
        if (slot.compare_exchange_strong(expected, nullptr))
            break;
    }
    // A block that began before the slot was cleared may still hold the voice; one that begins after
    // cannot. Wait only for the block under way: a device that stopped calling back leaves `mixing_` even.
    const std::uint64_t seen = mixing_.load();
    // If 7 is read, a block is running and the wait ends at 8 or anything later. This relies on
    // the default sequentially consistent order of the slot and counter operations, here and in
    // mixBlock.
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

Ticks MixEngine::outputLatency() const
{
    return latency_.load(std::memory_order_relaxed);
}

void MixEngine::setOfflineClockOrigin(Ticks origin)
{
    // Frames already rendered still count, now from the new origin.
    offlineOrigin_ = origin;
}

void MixEngine::suspendOutput(const std::function<bool()>& stillIdle)
{
    std::lock_guard lock(outputMutex_);
    // Asked under the lock, so that resumeOutput cannot run between the answer and the closing.
    if (offline_ || !device_ || !stillIdle())
        return;
    device_.reset(); // joins the audio thread; voices keep their state
}

AudioResult MixEngine::resumeOutput()
{
    std::lock_guard lock(outputMutex_);
    if (offline_ || device_ || rate_ == 0)
        return kAudioOk;
    // Asks for the earlier format, because the mix buffer and the existing voices were made for
    // it.
    auto device = SdlOutput::Open(*this, error_, rate_, channels_);
    if (!device)
        return kAudioDeviceError;
    latency_.store(device->latency());
    device_ = std::move(device);
    const std::uint64_t before = mixing_.load();
    device_->resume();
    // A start placed before the first blocks are mixed would sound late; wait for two of them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Each block adds two to the counter, so from 10 the second block ends at 14. When the
    // deadline passes first, the call still reports success.
    while (mixing_.load() < before + 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return kAudioOk;
}

AudioEngineStatistics MixEngine::statistics() const
{
    // Keeps the device from being closed while its resync count is read.
    std::lock_guard lock(outputMutex_);
    return {
        .blocks = blocks_.load(std::memory_order_relaxed),
        .mixingTicks = mixingTicks_.load(std::memory_order_relaxed),
        .lateStarts = lateStarts_.load(std::memory_order_relaxed),
        .clockResyncs = device_ ? device_->clockResyncs() : 0,
    };
}

void MixEngine::renderOffline(std::span<float> interleaved)
{
    if (!offline_) {
        std::fill(interleaved.begin(), interleaved.end(), 0.0f);
        return;
    }
    const auto frames = static_cast<std::int64_t>(interleaved.size() / channels_);
    const double framesPerTick = static_cast<double>(rate_) / static_cast<double>(TickFrequency());
    // The start is worked out from the total of frames rendered, so rounding does not build up
    // from call to call: at 48000 Hz, after 48000 frames, it lies one second past the origin.
    const BlockTiming timing{
        .startTicks = static_cast<double>(offlineOrigin_) + static_cast<double>(offlineFrames_) / framesPerTick,
        .framesPerTick = framesPerTick,
        .latency = 0,
        .placeByCallTime = false,
    };
    mixBlock(interleaved.data(), static_cast<int>(frames), timing);
    offlineFrames_ += frames;
}

void MixEngine::mixBlock(float* output, int frames, BlockTiming timing)
{
    // Real time: no allocation, no locks.
    mixing_.fetch_add(1); // odd: voices seen from here on stay alive until the matching add below
    const Ticks began = ThreadCpuTicks();
    std::uint64_t lateStarts = 0;
    while (frames > 0) {
        // The mix buffer holds no more than kMaxBlockFrames, so a longer request is mixed in
        // several passes.
        const int chunk = std::min(frames, kMaxBlockFrames);
        const std::size_t samples = static_cast<std::size_t>(chunk) * channels_;
        std::fill_n(mix_.begin(), samples, 0.0f);
        for (auto& slot : voices_) {
            if (MixVoice* voice = slot.load())
                voice->mixInto(mix_.data(), chunk, timing, lateStarts);
        }
        // Voices may add up beyond full scale: 0.8 and 0.7 make 1.5, which goes out as 1.0.
        for (std::size_t i = 0; i < samples; ++i)
            output[i] = std::clamp(mix_[i], -1.0f, 1.0f);
        output += samples;
        frames -= chunk;
        // Moves the start time on by the chunk's length, so the next pass places voices where its
        // own first frame falls.
        timing.startTicks += chunk / timing.framesPerTick;
    }
    blocks_.fetch_add(1, std::memory_order_relaxed);
    mixingTicks_.fetch_add(ThreadCpuTicks() - began, std::memory_order_relaxed);
    lateStarts_.fetch_add(lateStarts, std::memory_order_relaxed);
    // Even again: a retireVoice that waits for this block may now delete its voice, so no slot's
    // voice may be touched after this.
    mixing_.fetch_add(1);
}

} // namespace platform::audio
