#pragma once

#include "AudioBuffer.h"
#include "AudioResult.h"
#include "Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The format of a source voice's samples.
struct WaveFormat {
    std::uint16_t formatTag = 1; // PCM
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t avgBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 16;
    std::uint16_t extraSize = 0;
};

class AudioEngine;

// The one output that every source voice feeds. Owned by its engine.
class MasteringVoice {
public:
    virtual ~MasteringVoice() = default;
    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
};

// Plays the buffers submitted to it from a queue, in order, into the mastering voice.
// Threading: any thread may call any operation; none of them ever makes the audio callback wait.
class SourceVoice {
public:
    // Gain with 1.0 as unity.
    virtual AudioResult setVolume(float volume) = 0;
    // Appends to the queue; the buffer's memory must outlive the voice or the buffer's play-out.
    virtual AudioResult submitSourceBuffer(const AudioBuffer& buffer) = 0;
    // Starts playing at `moment` (clock ticks) plus the engine's constant latency; now when empty.
    virtual AudioResult start(std::optional<Ticks> moment = std::nullopt) = 0;
    // Silences at once, keeping the queue and the position.
    virtual AudioResult stop() = 0;
    // Drops every queued buffer, except the one playing when the voice is started.
    virtual AudioResult flushSourceBuffers() = 0;
    // Once this returns, the engine touches neither the voice nor its buffers again.
    virtual void destroyVoice() = 0;

protected:
    ~SourceVoice() = default;
};

class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    // Opens the audio subsystem; no device yet.
    static AudioResult Create(std::unique_ptr<AudioEngine>& engine, std::string& reason);

    // The default output device in its own rate and channel count (at least stereo).
    virtual AudioResult createMasteringVoice(MasteringVoice*& voice) = 0;
    // An output with no device, rendered by renderOffline(); deterministic, for tests.
    virtual AudioResult createOfflineMasteringVoice(MasteringVoice*& voice, int sampleRate, int channels) = 0;
    virtual AudioResult createSourceVoice(SourceVoice*& voice, const WaveFormat& format,
                                          float maxFrequencyRatio) = 0;

    // Why the last create call failed, in words.
    virtual std::string errorText() const = 0;

    // Offline output only: mixes the next frames into `interleaved` (frames × channels floats).
    virtual void renderOffline(std::span<float> interleaved) = 0;
};

} // namespace platform
