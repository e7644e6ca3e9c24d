#pragma once

#include "audio/AudioEngine.h"
#include "EngineClock.h"

#include <cstdint>
#include <memory>
#include <string>

namespace audio {

class MixEngine;

// One sound output behind the mixer: it opens with a format, reports its rate, latency and the largest
// block it mixes at once, and renders by asking the mixer (MixEngine::mixBlock) for exactly the frames
// the device wants, on a thread of its own. The mixer names none of them beyond OpenOutput.
// Threading: made, resumed and destroyed on the caller's thread; the device's thread only mixes.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    // From a start's moment to its frame at the speaker: how far ahead a start must be made.
    virtual Ticks latency() const = 0;
    // The most frames the output asks the mixer for in one go while it runs smoothly.
    virtual int blockFrames() const = 0;
    // Which output this is, such as "pulse" or SDL's driver "alsa": a reopened output keeps it.
    virtual const std::string& driver() const = 0;
    // Times the output played a gap it could not fill: the server ran dry, or the block clock started over.
    virtual std::uint64_t gaps() const { return 0; }
    // Times the output brought back a sound that had stopped while its stream stayed open.
    virtual std::uint64_t recoveries() const { return 0; }
    // The frames it asks its server to keep queued, where it sets that: an output opened in its place
    // keeps the same, so that its frames are heard as late as the ones before.
    virtual int queueFrames() const { return 0; }
    // Adds the time spent in its callback, for an output whose server calls the mixer (JACK's).
    virtual void addCallbackTimes(AudioEngineStatistics& statistics) const { (void)statistics; }
    // Starts playing the mix; until then the output plays silence.
    virtual void resume() = 0;
    // The engine's watcher, now and then, outside the device's callbacks: does the work those callbacks
    // left for a thread that may wait (a request to the server), and returns the lines they left for
    // stderr, which the watcher writes once it holds no lock.
    virtual std::string tend() { return {}; }
    // The engine's watcher, with the tracks that are to have an output of their own (see
    // AudioEngine::setTrackOutputs): makes or removes them, and returns the lines for stderr that
    // saying what could not be made takes. An output that has none lets it go.
    virtual std::string setTrackOutputs(int tracks) { (void)tracks; return {}; }
    // The device went away (its sound server stopped, say): it no longer calls back.
    virtual bool lost() const = 0;
    // Whether it stays open while the mix is idle: a JACK client's connections are the user's patch,
    // and its input must go on listening.
    virtual bool staysOpenWhileIdle() const { return false; }
    // An output with a transport (JACK's) asks it to roll or to stop.
    virtual void startTransport() {}
    virtual void stopTransport() {}
};

// What a reopened output must keep: the format the mix was prepared for, and the output that served it,
// so that a sound server on its way back is waited for rather than passed over for another. A server
// that came back at a rate of its own (JACK's, a sink's) opens at that rate, and the mix follows it.
struct OutputReopen {
    int rate = 0; // the rate the mix ran at
    int channels = 0;
    std::string driver;
    int queueFrames = 0; // the queue the lost output had grown to, where it had one, at `rate`
};

// Opens the output `kind` asks for; Automatic takes the native PulseAudio output where a
// PulseAudio-compatible server answers (PulseAudio, PipeWire), and SDL's otherwise. On failure returns
// nothing and puts the reason in `reason`.
std::unique_ptr<AudioOutput> OpenOutput(MixEngine& engine, OutputKind kind, std::string& reason,
                                        const OutputReopen* reopen = nullptr);

} // namespace audio
