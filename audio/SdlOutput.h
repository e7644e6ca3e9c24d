#pragma once

#include "AudioOutput.h"
#include "OutputClock.h"

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace audio {

class MixEngine;

// The default SDL playback device in float samples, calling the engine to fill each block.
// Threading: opened, resumed and closed on the caller's thread; Fill runs on SDL's audio thread and
// reads the fields set before resume() only after it has seen `running_`.
class SdlOutput final : public AudioOutput {
public:
    // Opens the device paused, in its own rate and channel count or, when reopening, as it was before
    // and with the same driver; on failure returns nothing and puts SDL's reason in `reason`.
    static std::unique_ptr<SdlOutput> Open(MixEngine& engine, std::string& reason, const OutputReopen* reopen = nullptr);
    ~SdlOutput() override;
    SdlOutput(const SdlOutput&) = delete;
    SdlOutput& operator=(const SdlOutput&) = delete;

    int sampleRate() const override { return spec_.freq; }
    int channels() const override { return spec_.channels; }
    Ticks latency() const override { return latency_; }
    int blockFrames() const override { return spec_.samples; }
    std::uint64_t gaps() const override { return resyncs_.load(std::memory_order_relaxed); }
    // The audio driver SDL chose, such as "pulseaudio" or "alsa".
    const std::string& driver() const override { return driver_; }
    void resume() override;
    bool lost() const override;

private:
    explicit SdlOutput(MixEngine& engine) : engine_(engine) {}
    static void SDLCALL Fill(void* self, Uint8* stream, int length);

    MixEngine& engine_;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec spec_{};
    std::string driver_;
    Ticks latency_ = 0;
    double framesPerTick_ = 0;
    OutputClock clock_; // the audio thread only, once running
    std::atomic<std::uint64_t> resyncs_{0}; // written by the audio thread
    // Set by resume() once the engine is ready; the callback plays silence until it reads true. SDL's own
    // hand-over is invisible to ThreadSanitizer, this one is not.
    std::atomic<bool> running_{false};
};

} // namespace audio
