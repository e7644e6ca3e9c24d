#pragma once

#include "OutputClock.h"

#include <SDL.h>

#include <memory>
#include <string>

namespace platform::audio {

class MixEngine;

// The default SDL playback device in float samples, calling the engine to fill each block.
// Threading: opened, resumed and closed on the caller's thread; Fill runs on SDL's audio thread, which
// SDL starts only after resume() (the fields it reads are set before).
class SdlOutput {
public:
    // Opens the device paused; on failure returns nothing and puts SDL's reason in `reason`.
    static std::unique_ptr<SdlOutput> Open(MixEngine& engine, std::string& reason);
    ~SdlOutput();
    SdlOutput(const SdlOutput&) = delete;
    SdlOutput& operator=(const SdlOutput&) = delete;

    int sampleRate() const { return spec_.freq; }
    int channels() const { return spec_.channels; }
    Ticks latency() const { return latency_; }
    void resume();

private:
    explicit SdlOutput(MixEngine& engine) : engine_(engine) {}
    static void SDLCALL Fill(void* self, Uint8* stream, int length);

    MixEngine& engine_;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec spec_{};
    Ticks latency_ = 0;
    double framesPerTick_ = 0;
    OutputClock clock_; // the audio thread only, once running
};

} // namespace platform::audio
