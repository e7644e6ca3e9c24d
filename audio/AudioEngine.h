#pragma once

#include "AudioBuffer.h"
#include "AudioResult.h"
#include "SyncEvents.h"
#include "EngineClock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace audio {

// The format of a source voice's samples: 16-bit PCM, 1 to 64 channels, 1 000 to 200 000 frames a second,
// blockAlign = 2 × channels.
struct WaveFormat {
    std::uint16_t formatTag = 1; // PCM
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 16;
};

inline constexpr int kMinVoiceChannels = 1;
inline constexpr int kMaxVoiceChannels = 64;
inline constexpr int kMinVoiceRate = 1000;
inline constexpr int kMaxVoiceRate = 200000;
// Whether a voice, or the mix, can have this many channels.
inline bool ChannelsFit(std::int64_t channels)
{
    return channels >= kMinVoiceChannels && channels <= kMaxVoiceChannels;
}
// Whether a voice, or the mix, can run at this rate.
inline bool RateFits(std::int64_t rate)
{
    return rate >= kMinVoiceRate && rate <= kMaxVoiceRate;
}
// Whether a voice can be made for `format`: 16-bit PCM, its blocks two bytes a channel, within the limits.
inline bool FormatFits(const WaveFormat& format)
{
    return format.formatTag == 1 && format.bitsPerSample == 16 && ChannelsFit(format.channels) &&
           format.blockAlign == 2 * format.channels && RateFits(format.sampleRate);
}
// A voice's queue holds at most this many buffers, the one playing included, and as many requests
// (starts, cuts) not yet taken up. Notes come at most one a frame, and are placed at most a step lead
// plus the output's latency ahead of what is mixed: at 48 kHz that is a few thousand frames.
inline constexpr int kMaxQueuedBuffers = 4096;
// How many output frames a change of setOutputGains takes: 5 ms, here at 48 kHz.
inline constexpr int kGainRampFrames = 240;
// The same 5 ms at `outputRate`.
inline int GainRampFrames(int outputRate)
{
    return outputRate > 0 ? (outputRate + 100) / 200 : kGainRampFrames;
}
// setVolume clamps to ± this gain.
inline constexpr float kMaxVolume = 16777216.0f;
// The most tracks that can have an output of their own beside the mix (see setTrackOutputs).
inline constexpr int kMaxTrackOutputs = 32;

class AudioEngine;

// Which output the mastering voice plays through. Automatic takes the native PulseAudio output where a
// PulseAudio-compatible server (PulseAudio, PipeWire) answers, and SDL's (ALSA, JACK, ...) otherwise.
enum class OutputKind { Automatic, Pulse, Sdl, Jack };

// The one output that every source voice feeds: its rate as it is now, and its channels. Owned by its
// engine, which it reads; any thread.
class MasteringVoice {
public:
    MasteringVoice(const std::atomic<int>& rate, const int& channels) : rate_(rate), channels_(channels) {}
    int sampleRate() const { return rate_.load(std::memory_order_relaxed); }
    int channels() const { return channels_; }

private:
    const std::atomic<int>& rate_;
    const int& channels_;
};

// Who calls a voice's queue. Each thread that plays notes has a lane of its own, which takes no lock
// and never waits: the one that fires steps (Steps) and the one that plays notes coming in (Pads). Every
// other thread calls on Others, whose callers take turns.
enum class VoiceLane { Steps, Pads, Others };
inline constexpr int kVoiceLanes = 3;

// Plays the buffers submitted to it from a queue, in order and back to back, into the mastering voice.
// Mono feeds the first two output channels at full level; more channels than the output has are folded
// into its left and right. The voice converts its rate to the output's, as that rate is now: an output
// that comes back at another rate plays the voice at the same pitch and length in time.
//
// Threading: any thread may call any operation, a lane at a time from each thread (see VoiceLane); none
// of them ever makes the audio callback wait. The callback takes up submissions, stops, starts and
// flushes in the order they were made, across the lanes, at its next mixing block. A lane holds
// kMaxQueuedBuffers requests not yet taken up; one more is refused with kAudioQueueFull.
class SourceVoice {
public:
    // Gain with 1.0 as unity, clamped to ±kMaxVolume; NaN is an invalid call.
    virtual AudioResult setVolume(float volume) = 0;
    // Appends to the queue; the buffer's memory must outlive the voice or the buffer's play-out.
    // A buffer plays from its first frame (playBegin must be 0): the whole of it, or its first playLength
    // frames.
    // With kMaxQueuedBuffers already queued, refuses with kAudioQueueFull.
    virtual AudioResult submitSourceBuffer(const AudioBuffer& buffer, VoiceLane lane = VoiceLane::Others) = 0;
    // As submitSourceBuffer, for a buffer that sounds on output frame `frame` (see
    // AudioEngine::frameForMoment): the buffer and its frame reach the mixer together, in one
    // publication, so the mixer never sees one without the other. Its frame wins over any start's. A frame
    // before the end of the sound under way cuts that sound there, faded out over the 2 ms before it, as a
    // drum struck again; a frame already mixed is lost, never heard late. The voice must be started
    // (start() after the first submission).
    // `gain` (1.0 unity, 0 to kMaxVolume) scales this buffer alone, as a louder note of the same sound.
    virtual AudioResult submitSourceBufferAtFrame(const AudioBuffer& buffer, std::int64_t frame, float gain,
                                                  VoiceLane lane = VoiceLane::Others) = 0;
    AudioResult submitSourceBufferAtFrame(const AudioBuffer& buffer, std::int64_t frame)
    {
        return submitSourceBufferAtFrame(buffer, frame, 1.0f);
    }
    // Gains for the first two output channels (1.0 unity, 0 to kMaxVolume), as a level and pan set them.
    // A change glides over 5 ms of output frames (GainRampFrames), so that it never clicks.
    virtual AudioResult setOutputGains(float left, float right) = 0;
    // Starts playing at `moment` (clock ticks; now when empty) plus the engine's constant
    // outputLatency(), placed on the exact output frame. A moment already past starts at once, from the
    // beginning of the sound.
    // On a started voice the call does not restart anything: it gives its moment to the buffer submitted
    // before it. That buffer follows the sound before it back to back, unless its moment (plus the
    // latency) comes after that sound's end; then it waits for its moment. Judged in output time. A buffer
    // with no such start is placed by its submission's time plus the latency.
    virtual AudioResult start(std::optional<Ticks> moment = std::nullopt, VoiceLane lane = VoiceLane::Others) = 0;
    // Silences at once: the sound under way ends, with its buffer; the rest of the queue stays. Cancels a
    // start that has not sounded yet.
    virtual AudioResult stop() = 0;
    // Ends whatever sounds on output frame `frame`, faded out over the 2 ms before it, as a hi-hat chokes
    // another; a sound that has ended by then, or that begins on it or after it, is left alone: sounds
    // struck on the same frame all sound, and a later cut is kept for a later sound. A frame already
    // mixed ends the sound at once, over the next 2 ms.
    virtual AudioResult cutAtFrame(std::int64_t frame, VoiceLane lane = VoiceLane::Others) = 0;
    // Drops every queued buffer, except the one playing when the voice is started. The dropped buffers
    // leave the queue (and free their places in it) at the next mixing block.
    virtual AudioResult flushSourceBuffers() = 0;
    // The track the voice plays, 1 to kMaxTrackOutputs, or 0 (the default) for none: while that track
    // has an output of its own (AudioEngine::setTrackOutputs), the voice is heard there as well as in
    // the mix. A voice that no such output hears costs nothing more.
    virtual AudioResult setTrack(int track)
    {
        (void)track;
        return kAudioOk;
    }
    // Once this returns, the engine touches neither the voice nor its buffers again. It may wait for the
    // mixing block under way to end, never for a device that has stopped calling back.
    virtual void destroyVoice() = 0;

protected:
    ~SourceVoice() = default;
};

// The output's rate as it is now. An output reopened at another rate (a JACK server started again at
// another, a sound server whose sink changed) goes on counting its frames, at the new rate from frame
// `since` on; `changes` counts such changes.
struct OutputRate {
    int rate = 0;
    std::int64_t since = 0;
    std::uint32_t changes = 0;
};

// Figures about the mixing callback, for benchmarks and diagnostics.
struct AudioEngineStatistics {
    std::uint64_t blocks = 0;      // mixing blocks rendered
    std::uint64_t lateStarts = 0;  // starts whose moment plus latency had passed when the mixer saw them
    std::uint64_t gaps = 0; // times the output played a gap it could not fill: the server ran dry, or the block clock started over
    std::uint64_t outputRecoveries = 0; // times the output brought back a sound that had stopped
    // Time spent inside the output's callback, where the output runs the mixer in a callback of a server
    // (JACK's): callbacks timed, their total and the longest.
    std::uint64_t callbacks = 0;
    std::uint64_t callbackNanoseconds = 0;
    std::uint64_t longestCallbackNanoseconds = 0;
};

// Timing of start moments. On the device, a start sounds outputLatency() after its moment: each block's
// first frame gets an estimated output time from a smoothed clock (one device buffer after the callback,
// advanced by the block's length and kept in step with the callback's readings), and a start is placed at
// (moment + latency − block time) × rate frames into its block. Offline, the latency is 0 and frame n of
// the rendering sounds at offlineClockOrigin + n seconds / rate (the origin is the clock reading when the
// offline mastering voice was made, unless set); a start with no moment, and a buffer that reaches a
// started voice whose queue had run dry, sound from the first frame of the next renderOffline call, so
// that offline output never depends on the clock.
class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    // Makes an engine with no output yet; the audio subsystem is opened by createMasteringVoice.
    static AudioResult Create(std::unique_ptr<AudioEngine>& engine, std::string& reason);

    // The default output device in its own rate and channel count (at least stereo), float samples, through
    // the output `kind` names. A second mastering voice is an invalid call.
    virtual AudioResult createMasteringVoice(MasteringVoice*& voice, OutputKind kind = OutputKind::Automatic) = 0;
    // An output with no device, rendered by renderOffline(); deterministic, for tests.
    virtual AudioResult createOfflineMasteringVoice(MasteringVoice*& voice, int sampleRate, int channels) = 0;
    // Needs a mastering voice. A voice plays at the pitch it was given: a tune is in its samples.
    virtual AudioResult createSourceVoice(SourceVoice*& voice, const WaveFormat& format) = 0;

    // Why the last create call failed, in words.
    virtual std::string errorText() const = 0;

    // Offline output only: mixes the next frames into `interleaved` (frames × channels floats, clipped to
    // ±1). Call it from one thread at a time.
    virtual void renderOffline(std::span<float> interleaved) = 0;

    // An output device that nothing plays into still wakes up a hundred times a second. Suspending closes
    // it while `stillIdle` (asked under the engine's lock) holds, keeping the voices; resuming reopens it
    // in the same format and returns once it runs. Both are no-ops offline, and resuming an open output.
    virtual void suspendOutput(const std::function<bool()>& stillIdle) { (void)stillIdle; }
    virtual AudioResult resumeOutput() { return kAudioOk; }
    // The mastering voice's rate as it is now; 0 before there is one. Any thread.
    virtual int outputSampleRate() const { return 0; }
    // The same, with the frame it holds from (see OutputRate). Any thread; never waits.
    virtual OutputRate outputRate() const { return {.rate = outputSampleRate()}; }
    // Offline output only, from the thread that renders: the frames from the next one on are rendered
    // at `rate`, as an output that came back at another rate plays them.
    virtual AudioResult setOfflineSampleRate(int rate) { (void)rate; return kAudioInvalidCall; }
    // The constant delay from a start's moment to its first frame at the output; 0 offline.
    virtual Ticks outputLatency() const { return 0; }
    // Offline output only: the clock reading at which frame 0 of the rendering sounds.
    virtual void setOfflineClockOrigin(Ticks origin) { (void)origin; }
    // Offline output only, from the thread that renders: whether every voice has played all it was given,
    // so that nothing more would sound.
    virtual bool offlineVoicesIdle() const { return true; }
    // Offline output only: a latency as a device has one, so that what places starts by the clock can be
    // tried as it runs live; 0 unless set.
    virtual void setOfflineLatency(Ticks latency) { (void)latency; }

    // Output frames count from the first one mixed, on through a lost device, at outputSampleRate().
    // The frame that sounds outputLatency() after `moment`: the earliest a start made at `moment` can
    // take exactly. Never one that is already mixed, and never far past what is mixed: while the output
    // stands still, so do its frames.
    virtual std::int64_t frameForMoment(Ticks moment) const { (void)moment; return 0; }
    // The moment whose start sounds on `frame`: when a start for it must be made, at the latest.
    virtual Ticks momentForFrame(std::int64_t frame) const { (void)frame; return 0; }
    // The first frame a start made now can still take exactly: frames before it are mixed, or may be
    // before the start reaches the mixer.
    virtual std::int64_t firstPlaceableFrame() const { return 0; }
    // The end of what is mixed or being mixed. A start on an earlier frame comes too late and is lost
    // (the machine stalled between placing and mixing): a late note is never heard late.
    virtual std::int64_t mixedUpTo() const { return 0; }
    virtual AudioEngineStatistics statistics() const { return {}; }
    // A MIDI message of 1 to 3 bytes for the output's MIDI port, on output frame `frame` (see
    // frameForMoment); an output without one (all but JACK's) lets it go. False means the queue is full.
    // Threading: the one thread that fires steps sends on MidiLane::Steps, which takes no lock; any other
    // thread sends on MidiLane::Others, whose senders take turns.
    virtual bool sendMidi(std::int64_t frame, const std::uint8_t* bytes, int size, MidiLane lane = MidiLane::Steps)
    {
        (void)frame, (void)bytes, (void)size, (void)lane;
        return false;
    }
    // Gives tracks 1 to `tracks` (at most kMaxTrackOutputs) an output of their own beside the mix, each
    // carrying the voices of that track alone, after their output gains and before the mix's limit; 0,
    // the default, gives none. An output that has no such outputs (all but JACK's) lets it go. It takes
    // effect a moment later, off the caller's thread, and holds for an output reopened later too.
    // Any thread; never waits for the output.
    virtual void setTrackOutputs(int tracks) { (void)tracks; }
    // How many times the output went away while open (its server stopped, say); any thread, never waits.
    virtual std::uint64_t outputLosses() const { return 0; }

    // What came in from other programs, oldest first; nothing when nothing waits. One thread takes.
    virtual std::optional<IncomingEvent> takeIncoming() { return std::nullopt; }
    // Waits until something may have come in (check takeIncoming), `done` holds, which is asked again
    // whenever wakeIncomingWaiter is called, or the clock reads `until`. An output that takes nothing in
    // waits for `done`.
    virtual void waitForIncoming(const std::function<bool()>& done, std::optional<Ticks> until = std::nullopt)
    {
        (void)done, (void)until;
    }
    // Any thread, after changing what `done` asks: makes waitForIncoming ask again.
    virtual void wakeIncomingWaiter() {}
    // Whether the transport is reported, one Transport event a cycle; off unless asked for.
    virtual void followTransport(bool follow) { (void)follow; }
    // Asks the transport to roll or to stop, as a transport button of any program would.
    virtual void startTransport() {}
    virtual void stopTransport() {}
};

} // namespace audio
