#pragma once

// The program's engine on the JACK output, as the JACK tests set it up: a short click on the tracks
// asked for, and the step clock's or the follower's thread run by the test itself.

#include "sequencer/DrumEngine.h"

#include <jack/jack.h>

#include "audio/AudioEngine.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace jacktest {

// The server's period (scripts/test: -p 256); a late cycle disturbs no more than two.
constexpr std::uint32_t kJackPeriod = 256;

inline bool JackServerRuns()
{
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("tamboro-probe", JackNoStartServer, &status);
    if (probe == nullptr)
        return false;
    jack_client_close(probe);
    return true;
}

// Opens `engine`'s JACK output and makes it g_engine; false, with the reason, when it cannot.
inline bool OpenJackEngine(DrumEngine& engine, std::string& reason)
{
    g_engine = &engine;
    engine.outputKind = audio::OutputKind::Jack;
    if (audio::AudioEngine::Create(engine.audio, reason) != audio::kAudioOk)
        return false;
    if (audio::Failed(engine.audio->createMasteringVoice(engine.masterVoice, audio::OutputKind::Jack))) {
        reason = "no JACK output: " + engine.audio->errorText();
        return false;
    }
    return true;
}

// Track `track` sounds a one-frame click of a quarter of full scale.
inline void GiveClick(DrumEngine& engine, int track)
{
    SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
    const int rate = engine.audio->outputSampleRate();
    const audio::WaveFormat format{.channels = 1, .sampleRate = static_cast<std::uint32_t>(rate), .blockAlign = 2};
    (void)engine.audio->createSourceVoice(slot.voice, format);
    slot.layers.resize(1);
    slot.layers[0] = std::make_unique<audio::AudioBuffer>();
    slot.layers[0]->audioBytes = 8;
    slot.layers[0]->audioData.reset(new std::int16_t[4]{8192, 0, 0, 0});
}

inline void CloseJackEngine(DrumEngine& engine)
{
    for (auto& slot : engine.slots)
        DropVoice(*slot);
    g_engine = nullptr;
}

// The engine plays from step `from`: 1, as Start does, or 0, from the top as an export does; the step
// clock's thread, which the caller runs, fires the steps.
inline void StartRun(DrumEngine& engine, std::int32_t from = 1)
{
    engine.stepPosition = from;
    engine.runs.fetch_add(1);
    engine.playing = true;
    engine.WakeClock();
}

// Stops the run, lets Stop's message and the last notes out for `after`, and ends the step clock's thread.
inline void EndRun(DrumEngine& engine, std::thread& clock, std::chrono::milliseconds after = std::chrono::milliseconds(300))
{
    engine.playing = false;
    engine.WakeClock();
    std::this_thread::sleep_for(after);
    engine.quit = true;
    engine.WakeClock();
    clock.join();
}

} // namespace jacktest
