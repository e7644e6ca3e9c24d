#pragma once

#include "BlockTiming.h"
#include "MidiMessage.h"
#include "audio/AudioEngine.h"
#include "platform/SpscRing.h"
#include "platform/WakeSignal.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace audio {

class AudioOutput;
class MixVoice;

// Where a mixing block writes each track alone, beside the mix: for track t (from 1) up to `tracks`,
// a buffer of the block's frames for each of its two channels (not interleaved), or none where that
// track has no output of its own.
struct TrackOutputs {
    int tracks = 0;
    std::array<std::array<float*, 2>, kMaxTrackOutputs> buffers{};
};

// The engine: a table of voices mixed in float into one output, either a device's (PulseAudio's, JACK's,
// or SDL's as the fallback) or memory.
// Threading: voices are created and destroyed from any thread; the table's slots are atomics, and a
// destroyed voice is freed only once the mixer can no longer be inside a block that saw it (`mixing_`).
// The mixer (the device's callback, or renderOffline's caller) never waits on anything.
// While an output is wanted, a watcher notices a device that went away (its sound server stopped) and
// reopens it as soon as it can; until then it mixes into nothing, on the clock, so that the voices play
// on unheard: nothing piles up in their queues, and nothing is made up once the sound is back.
class MixEngine final : public AudioEngine {
public:
    MixEngine();
    ~MixEngine() override;

    AudioResult createMasteringVoice(MasteringVoice*& voice, OutputKind kind = OutputKind::Automatic) override;
    AudioResult createOfflineMasteringVoice(MasteringVoice*& voice, int sampleRate, int channels) override;
    AudioResult createSourceVoice(SourceVoice*& voice, const WaveFormat& format) override;
    std::string errorText() const override;
    void renderOffline(std::span<float> interleaved) override;
    void suspendOutput(const std::function<bool()>& stillIdle) override;
    AudioResult resumeOutput() override;
    int outputSampleRate() const override { return rate_.load(std::memory_order_relaxed); }
    OutputRate outputRate() const override;
    AudioResult setOfflineSampleRate(int rate) override;
    Ticks outputLatency() const override;
    void setOfflineClockOrigin(Ticks origin) override;
    void setOfflineLatency(Ticks latency) override;
    bool offlineVoicesIdle() const override;
    std::int64_t frameForMoment(Ticks moment) const override;
    Ticks momentForFrame(std::int64_t frame) const override;
    std::int64_t firstPlaceableFrame() const override;
    std::int64_t mixedUpTo() const override { return blockClock().mixed; }
    AudioEngineStatistics statistics() const override;
    std::uint64_t outputLosses() const override { return outputLosses_.load(std::memory_order_relaxed); }
    bool sendMidi(std::int64_t frame, const std::uint8_t* bytes, int size, MidiLane lane) override;
    std::optional<IncomingEvent> takeIncoming() override { return incoming_.pop(); }
    void waitForIncoming(const std::function<bool()>& done, std::optional<Ticks> until = std::nullopt) override;
    void wakeIncomingWaiter() override;
    void followTransport(bool follow) override { followTransport_.store(follow, std::memory_order_relaxed); }
    void startTransport() override;
    void stopTransport() override;
    void setTrackOutputs(int tracks) override;

    // The mixing thread: the next MIDI message sent, if any; each lane's in its sending order.
    std::optional<MidiMessage> takeMidi()
    {
        if (auto message = midiFromSteps_.pop())
            return message;
        return midiFromOthers_.pop();
    }
    // The mixing thread: the output frame the next block begins on.
    std::int64_t nextFrameToMix() const { return framesMixed_; }
    // The mixing thread: hands on what came in, then wakes the one who takes it, once a cycle. Never waits.
    bool receive(const IncomingEvent& event) { return incoming_.push(event); }
    void incomingArrived();
    bool transportFollowed() const { return followTransport_.load(std::memory_order_relaxed); }

    // Mixes `frames` frames into `output` (interleaved, clipped to ±1), and each track that `tracks`
    // gives a buffer to into that buffer alone (before the mix's limit), when track outputs are on.
    // Real time: no allocation, no locks.
    void mixBlock(float* output, int frames, BlockTiming timing, const TrackOutputs* tracks = nullptr);
    // The mixing thread: counts `frames` as mixed without mixing them. What fell due in them is lost, and
    // every later frame keeps its place.
    void skipFrames(std::int64_t frames) { framesMixed_ += frames; }
    // Takes the voice out of the mix and frees it.
    void retireVoice(MixVoice* voice);
    // An output tells its latency and the largest block it mixes at once, whenever they change; any thread.
    void outputTimingChanged(Ticks latency, int blockFrames);

private:
    AudioResult prepareMix(int sampleRate, int channels);
    // The frames from the next one mixed on count at `rate`; the voices follow. With no mixing block
    // under way: before a reopened output resumes, or between offline renderings.
    void changeRate(int rate);

    // Where the latest block sits on the clock: its first frame, when that frame sounds, and the frames
    // mixed once it is done.
    struct BlockClock {
        std::int64_t frame = 0;
        double ticks = 0;
        std::int64_t mixed = 0;
    };
    BlockClock blockClock() const;
    // The first frame a start made now can reach, by one reading of the block clock.
    std::int64_t firstPlaceableFrame(const BlockClock& clock) const;
    // When `frame` sounds, by the latest block's clock.
    double momentOfFrame(std::int64_t frame) const;
    // The rest take outputMutex_.
    AudioResult openDevice(std::string& reason);
    AudioResult restoreOutput(std::string& reason);
    void mixIntoNothing();
    void makeTrackBuses();
    // One chunk of a block's voices, each track with an output of its own summed on a bus of its own,
    // which goes into the mix and, from `offset` on, into that track's buffers.
    void mixByTrack(int chunk, const BlockTiming& timing, std::uint64_t& lateStarts, const TrackOutputs& tracks,
                    int offset, bool settling);
    void wantOutput(bool wanted);
    void watchOutput();

    static constexpr int kMaxVoices = 256;
    static constexpr int kMaxBlockFrames = 1024;
    // The mix's format while an output that is asked for has not answered yet.
    static constexpr int kAwaitedRate = 48000;
    static constexpr int kAwaitedChannels = 2;

    // Set by the mastering voice's creation, before any voice or mixing exists, and by changeRate.
    std::atomic<int> rate_{0};
    int channels_ = 0;
    MasteringVoice master_{rate_, channels_}; // what the mastering voice's creation hands out
    // Taken by createSourceVoice and changeRate, so that a voice made meanwhile is made at the rate
    // that holds; never by the mixer.
    std::mutex rateMutex_;
    // Where the rate last changed, for outputRate: written by changeRate under a sequence count (odd while
    // it writes), read by anyone, who retries on a torn read.
    std::atomic<std::uint32_t> rateSequence_{0};
    std::atomic<std::int64_t> rateSince_{0};
    std::atomic<std::uint32_t> rateChanges_{0};
    bool offline_ = false;
    std::vector<float> mix_;
    std::unique_ptr<AudioOutput> device_; // replaced under outputMutex_ once the mastering voice exists
    mutable std::mutex outputMutex_;    // taken by callers only, never by the mixer
    std::atomic<Ticks> latency_{0};     // the output's, as it last said
    std::atomic<int> deviceBlockFrames_{0}; // likewise
    std::string driver_;                // the driver of the first device; under outputMutex_
    int lostQueueFrames_ = 0;           // the queue of the device last lost; under outputMutex_
    // Where mixing into nothing has got to (clock ticks), while a wanted device is missing.
    std::optional<double> silentUntil_; // under outputMutex_
    std::vector<float> silentBlock_;    // under outputMutex_

    // The watcher's own state, under watchMutex_. Taken after outputMutex_, never before it.
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool outputWanted_ = false;
    bool watchEnding_ = false;
    std::thread watcher_;

    // The tracks that are to have an output of their own: set by setTrackOutputs, handed to the output
    // by the watcher.
    std::atomic<int> trackOutputs_{0};
    // Their buses, kMaxBlockFrames frames of the mix's channels for each of kMaxTrackOutputs tracks:
    // made once, under trackBusMutex_ (which the watcher never takes), by the first setTrackOutputs that
    // asks for any, published here for the mixer, and kept until the engine goes.
    std::mutex trackBusMutex_;
    std::unique_ptr<float[]> trackBusMemory_;
    std::atomic<float*> trackBuses_{nullptr};

    std::string error_; // written by the create calls, read by errorText(): the caller's thread

    std::array<std::atomic<MixVoice*>, kMaxVoices> voices_{}; // written by create/retire, read by the mixer
    std::atomic<std::uint64_t> mixing_{0}; // odd while the mixer is inside a block; the mixer writes it

    // Offline rendering, on renderOffline's thread only.
    Ticks offlineOrigin_ = 0;

    // Output frames mixed so far: the first frame of the next block. The mixer only.
    std::int64_t framesMixed_ = 0;
    // Frames the mixer counts without mixing before its next block: a device that took over from the
    // mix into nothing starts its frames where the clock has got to. Set by openDevice, taken by the mixer.
    std::atomic<std::int64_t> framesToSkip_{0};
    // Set while such a device's clock settles: its blocks are mixed, so that what falls due in them is
    // taken up, and played as silence, so that nothing is heard off the grid.
    std::atomic<bool> settling_{false};
    // Where the latest block sits on the clock, for frameForMoment: written by the mixer under a sequence
    // count (odd while it writes), read by anyone, who retries on a torn read.
    std::atomic<std::uint64_t> blockClockSequence_{0};
    std::atomic<std::int64_t> blockClockFrame_{0};
    std::atomic<double> blockClockTicks_{0};
    std::atomic<std::int64_t> blockClockMixed_{0}; // frames mixed once that block is done

    // Written by the mixer, read by statistics().
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<std::uint64_t> lateStarts_{0};
    std::atomic<std::uint64_t> outputLosses_{0};
    platform::SpscRing<MidiMessage, 4096> midiFromSteps_; // the thread that fires steps pushes, the mixing thread pops
    platform::SpscRing<MidiMessage, 256> midiFromOthers_; // other senders push in turn, the mixing thread pops
    std::mutex othersSendMutex_;
    platform::SpscRing<IncomingEvent, 1024> incoming_; // the mixing thread pushes, the follower pops
    platform::WakeSignal incomingSignal_; // bumped (and waited on) as events come in
    std::atomic<bool> followTransport_{false};
};

// The mixer shares these with other threads without a lock; a lock-based fallback would make it wait.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<MixVoice*>::is_always_lock_free);

} // namespace audio
