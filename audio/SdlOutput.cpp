#include "SdlOutput.h"

#include "MixEngine.h"

#include <algorithm>

namespace audio {

namespace {

constexpr int kBufferFrames = 512; // 256 under-ran on the machines this was tuned on
constexpr int kFallbackRate = 48000;
// Margin for the callback waking early or late against the block clock.
constexpr double kWakeMarginSeconds = 0.003;
// The callback's wake-ups scatter by a few tenths of a millisecond here; an error beyond this is a shift.
constexpr double kShiftSeconds = 0.002;

} // namespace

std::unique_ptr<SdlOutput> SdlOutput::Open(MixEngine& engine, std::string& reason, const OutputReopen* reopen)
{
    // SDL would turn SIGINT and SIGTERM into quit events that nobody reads, and Ctrl+C or the end of
    // the desktop session would no longer end the program.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL's mixing thread asks for real-time scheduling as it starts, before any callback (directly, or
    // through rtkit), so that a busy machine cannot starve the device; where both refuse, it runs as before.
    SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
    // A user's own SDL_AUDIODRIVER still wins over this.
    if (reopen != nullptr && !reopen->driver.empty())
        SDL_SetHint(SDL_HINT_AUDIODRIVER, reopen->driver.c_str());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        reason = SDL_GetError();
        return nullptr;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kFallbackRate;
    wanted.channels = 2;
    SDL_AudioSpec deviceSpec{};
    if (SDL_GetDefaultAudioInfo(nullptr, &deviceSpec, 0) == 0) {
        wanted.freq = deviceSpec.freq > 0 ? deviceSpec.freq : kFallbackRate;
        wanted.channels = static_cast<Uint8>(std::max<int>(deviceSpec.channels, 2));
    }
    // A reopened device must keep the format the mix was prepared for; SDL converts if it has to.
    if (reopen != nullptr) {
        wanted.freq = reopen->rate;
        wanted.channels = static_cast<Uint8>(reopen->channels);
    }
    wanted.format = AUDIO_F32SYS;
    wanted.samples = kBufferFrames;
    wanted.callback = &SdlOutput::Fill;

    std::unique_ptr<SdlOutput> output(new SdlOutput(engine));
    wanted.userdata = output.get();
    output->device_ =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &output->spec_, reopen != nullptr ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (output->device_ == 0) {
        reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    if (const char* driver = SDL_GetCurrentAudioDriver())
        output->driver_ = driver;
    output->framesPerTick_ = static_cast<double>(output->spec_.freq) / static_cast<double>(TickFrequency());
    const double bufferSeconds = static_cast<double>(output->spec_.samples) / output->spec_.freq;
    // A start reaches the mixer within one buffer plus the wake-up jitter, and its block then sounds one
    // device buffer after the callback.
    output->latency_ = TicksFromSeconds(2 * bufferSeconds + kWakeMarginSeconds);
    output->clock_.reset(output->framesPerTick_, TicksFromSeconds(bufferSeconds), TicksFromSeconds(kShiftSeconds));
    engine.outputTimingChanged(output->latency_, output->spec_.samples);
    return output;
}

SdlOutput::~SdlOutput()
{
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlOutput::resume()
{
    running_.store(true, std::memory_order_release);
    SDL_PauseAudioDevice(device_, 0);
}

bool SdlOutput::lost() const
{
    return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
}

void SDLCALL SdlOutput::Fill(void* self, Uint8* stream, int length)
{
    // Real time: no allocation, no locks.
    auto& output = *static_cast<SdlOutput*>(self);
    if (!output.running_.load(std::memory_order_acquire)) {
        std::fill_n(reinterpret_cast<float*>(stream), length / sizeof(float), 0.0f);
        return;
    }
    const int frames = length / static_cast<int>(sizeof(float) * output.spec_.channels);
    const BlockTiming timing{
        .startTicks = output.clock_.nextBlock(Now(), frames),
        .framesPerTick = output.framesPerTick_,
        .latency = output.latency_,
        .placeByCallTime = true,
    };
    output.resyncs_.store(output.clock_.resyncs(), std::memory_order_relaxed);
    output.engine_.mixBlock(reinterpret_cast<float*>(stream), frames, timing);
}

} // namespace audio
