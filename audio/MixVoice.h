#pragma once

#include "BlockTiming.h"
#include "ChannelRoutes.h"
#include "platform/SpscRing.h"
#include "audio/AudioEngine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace audio {

class MixEngine;

// A source voice of the mixing engine.
// Threading: the public operations come from any thread, each through its lane (see VoiceLane): a lane's
// buffers and requests reach the mixer through its own single-producer rings, and the callers on
// VoiceLane::Others take turns through `othersTurn_`, which the note path's lanes never take. Every
// submission and request is numbered from one counter, so the mixer takes them up in the order they
// were made. Everything under "Mixer only" is read and written by the thread that mixes (the audio
// callback or renderOffline).
class MixVoice final : public SourceVoice {
public:
    MixVoice(MixEngine& engine, const WaveFormat& format, int outputRate, int outputChannels, int maxBlockFrames);
    ~MixVoice();
    MixVoice(const MixVoice&) = delete;
    MixVoice& operator=(const MixVoice&) = delete;

    // Whether the constructor got everything it needed (the resampler can fail to come up).
    bool ready() const;

    AudioResult setVolume(float volume) override;
    AudioResult submitSourceBuffer(const AudioBuffer& buffer, VoiceLane lane) override;
    using SourceVoice::submitSourceBufferAtFrame;
    AudioResult submitSourceBufferAtFrame(const AudioBuffer& buffer, std::int64_t frame, float gain, VoiceLane lane) override;
    AudioResult setOutputGains(float left, float right) override;
    AudioResult start(std::optional<Ticks> moment, VoiceLane lane) override;
    AudioResult stop() override;
    AudioResult cutAtFrame(std::int64_t frame, VoiceLane lane) override;
    AudioResult flushSourceBuffers() override;
    AudioResult setTrack(int track) override;
    void destroyVoice() override;

    // The mixer's thread: the track whose own output hears this voice too, or 0.
    int track() const { return track_.load(std::memory_order_relaxed); }

    // Adds this voice's next `frames` frames into `mix` (interleaved, the output's channel count).
    // Real time: no allocation, no locks. Counts starts that arrived too late in `lateStarts`.
    void mixInto(float* mix, int frames, const BlockTiming& timing, std::uint64_t& lateStarts);
    // The mixer's thread: nothing sounds, waits to sound or is queued; every start was taken up.
    bool idle() const;
    // The output's frames go on at `outputRate`: the voice converts to it from here on, and its fades
    // and glides take as long as before. The sound under way goes on where it was. Called with no mixing
    // block under way; it may allocate (a resampler), so never from the mixer's callback.
    void outputRateChanged(int outputRate);

private:
    struct Request {
        enum class Kind { Start, Stop, Flush, Cut } kind = Kind::Stop;
        Ticks moment = 0;          // Start: the moment, or the call's time when none was given
        bool hasMoment = false;
        std::optional<std::int64_t> frame; // Cut: its frame
        std::uint64_t order = 0; // when it was made, among every submission and request (a Flush drops
                                 // the buffers submitted before it)
    };
    struct QueuedBuffer {
        const std::int16_t* samples = nullptr;
        std::uint32_t endFrame = 0; // it plays frames 0 up to here
        Ticks submittedAt = 0;
        std::uint64_t order = 0;            // when it was submitted, as Request::order
        std::optional<std::int64_t> frame; // the output frame it sounds on, published with it
        float gain = 1.0f;                  // this buffer's own gain, published with it
    };
    // One lane's way to the mixer: buffer i goes in slot i % kMaxQueuedBuffers, written by the lane's caller before it
    // publishes it; the mixer takes the buffers into its own queue.
    struct Lane {
        std::array<QueuedBuffer, kMaxQueuedBuffers> buffers{};
        std::atomic<std::uint64_t> published{0};
        std::atomic<std::uint64_t> taken{0}; // by the mixer
        std::uint64_t publishedByCaller = 0;  // the caller's own count
        platform::SpscRing<Request, kMaxQueuedBuffers> requests;
    };

    enum class Phase { Stopped, Idle, Waiting, Sounding }; // see the life in MixVoice.cpp

    AudioResult submit(const AudioBuffer& buffer, std::optional<std::int64_t> frame, float gain, VoiceLane lane);
    AudioResult request(Request request, VoiceLane lane);
    std::unique_lock<std::mutex> takeTurn(VoiceLane lane);
    std::uint64_t buffersHeld() const; // queued in the lanes and by the mixer, the playing one included
    void takeBuffersIn();
    void takeRequests(const BlockTiming& timing);
    void flushBefore(std::uint64_t order);
    // Whether the buffer a start would apply to carries its own frame, which then decides alone.
    bool nextBufferHasOwnFrame() const;
    void takeRequest(const Request& request, const BlockTiming& timing);
    // Where a start sounds, in output frames.
    double placeAt(Ticks moment, bool hasMoment, const BlockTiming& timing) const;
    double placeStart(const Request& start, const BlockTiming& timing) const;
    void waitFor(double frame, bool fromStart, bool exact);
    QueuedBuffer& queued(std::uint64_t index) { return queue_[index % kMaxQueuedBuffers]; }
    const QueuedBuffer& queued(std::uint64_t index) const { return queue_[index % kMaxQueuedBuffers]; }
    void orderQueue();
    void placeByFrame(std::uint64_t index);
    bool loadNext();
    std::optional<double> nextStartFrame(const QueuedBuffer& next, const BlockTiming& timing) const;
    bool chainNext(const BlockTiming& timing);
    void finishCurrent();
    void dropCurrent();
    void publishHeld();
    int readFrames(float* destination, int frames, const BlockTiming& timing);
    int renderFrames(float* destination, int frames, const BlockTiming& timing);
    void endSound();
    std::optional<std::int64_t> queuedFrame() const;
    std::optional<std::int64_t> cutFrame(std::int64_t now) const;
    std::int64_t& choke(std::uint64_t index) { return chokes_[index % chokes_.size()]; }
    void addChoke(std::int64_t frame);
    void dropChokesBefore(std::int64_t frame);
    std::optional<std::int64_t> chokeFrame(std::int64_t now);
    std::int64_t soundEnd(std::int64_t now) const;
    void fadeBeforeCut(std::int64_t cut, std::int64_t firstFrame, int frames);
    void followGainTargets();
    void mixRendered(float* mix, int cursor, int frames);

    MixEngine& engine_;
    const int channels_;
    const int outputChannels_;
    const int sourceRate_;
    // Follow the output's rate; set by the constructor and outputRateChanged, read by the mixer.
    double ratio_;      // output rate / source rate
    int cutFadeFrames_; // 2 ms of output frames: a sound cut by the next one fades out over them
    int gainRampFrames_; // 5 ms of output frames: a change of the output gains glides over them
    const std::vector<ChannelRoute> routes_;

    std::mutex othersTurn_;                    // the callers on VoiceLane::Others take turns; the mixer never takes it
    std::atomic<std::uint64_t> nextOrder_{0};  // numbers every submission and request
    std::atomic<float> volume_{1.0f};          // written by callers, read by the mixer
    std::array<std::atomic<float>, 2> targetGains_{1.0f, 1.0f}; // written by callers, read by the mixer
    std::atomic<int> track_{0};                // written by callers, read by the mixer
    std::array<Lane, kVoiceLanes> lanes_;
    std::atomic<std::uint64_t> mixerHeld_{0};  // written by the mixer: its queue and the playing buffer

    // Mixer only.
    std::array<QueuedBuffer, kMaxQueuedBuffers> queue_{}; // buffers taken_ up to queuedEnd_, in slot i % kMaxQueuedBuffers
    std::uint64_t queuedEnd_ = 0;
    std::uint64_t flushedBefore_ = 0; // a buffer submitted before this order comes in flushed
    Phase phase_ = Phase::Stopped;
    double startFrame_ = 0;        // Waiting: the output frame at which the sound begins
    bool startFromCall_ = false;   // Waiting: that frame came from a start call, not from a submission
    bool exactStart_ = false;      // Waiting: that frame is exact (given), not placed by a moment
    std::optional<Request> nextStart_; // a start made while Sounding, for the buffer queued behind
    double soundOrigin_ = 0;       // Sounding: output frame of the sound's first source frame
    std::uint64_t soundFrames_ = 0; // Sounding: source frames read so far
    std::optional<std::int64_t> fadeCut_; // Sounding: the cut the sound fades out for, over fadeFrames_
    std::int64_t bufferBegan_ = 0;  // Sounding: output frame the playing buffer began on
    int fadeFrames_ = 1;
    bool hasCurrent_ = false;      // a buffer is taken from the queue: current_, read up to position_
    QueuedBuffer current_;
    std::uint32_t position_ = 0;
    std::uint64_t taken_ = 0;      // buffers taken from the queue (or dropped)
    SRC_STATE* resampler_ = nullptr;
    bool inputEnded_ = false;
    int inputFrames_ = 0;
    int inputUsed_ = 0;
    std::vector<float> input_;
    std::vector<float> voiceFrames_;
    std::array<float, 2> gains_{1.0f, 1.0f};      // the output gains reached so far
    std::array<float, 2> rampTarget_{1.0f, 1.0f}; // where the glide under way ends
    std::array<float, 2> gainSteps_{0.0f, 0.0f};  // per frame, while gliding
    std::array<int, 2> rampLeft_{0, 0};           // frames of the glide left
    // The cuts asked for, in frame order, chokesBegin_ up to chokesEnd_ in slot i % size: each ends what
    // sounds on its frame, begun before it.
    std::vector<std::int64_t> chokes_;
    std::uint64_t chokesBegin_ = 0;
    std::uint64_t chokesEnd_ = 0;
};

} // namespace audio
