// The JACK output's process callback with four voices: its CPU and its longest run against the cycle,
// and the jitter of the MIDI clock on midi_out as a client of the bench's own measures it (a cycle the
// server ran late may move what the next cycle holds; the ticks off the grid are counted with them). Needs a
// running JACK server (bench/run-all starts one on the dummy driver).
// Usage: jack_callback_bench SOUNDS_FOLDER [seconds]   (default 30)
#include "JackEngine.h"
#include "JackRecorder.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"
#include "app/StepClockThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: jack_callback_bench SOUNDS_FOLDER [seconds]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30.0;
    if (!jacktest::JackServerRuns()) {
        std::printf("no JACK server is running\n");
        return 1;
    }
    DrumEngine engine;
    std::string reason;
    if (!jacktest::OpenJackEngine(engine, reason)) {
        std::printf("%s\n", reason.c_str());
        return 1;
    }
    // The default kit on all four tracks, sounding together: the kick on each beat, the snare and the
    // open hi-hat between, the closed hi-hat on every step. A track's sound ends before its next note
    // (a longer one would queue behind it).
    constexpr const char* kRows[kTrackCount] = {"x...x...x...x...", "..x...x...x...x.", "xxxxxxxxxxxxxxxx", ".x...x...x...x.."};
    for (int track = 1; track <= kTrackCount; ++track) {
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        slot.wave = LoadWave(folder + "/" + kDefaultSoundFiles[track - 1]);
        CreateVoice(slot, engine.audio.get());
        for (int step = 0; step < kStepsPerRow; ++step) {
            if (kRows[track - 1][step] == 'x')
                engine.play.edit([&](PlaySnapshot& play) { CheckCell(play.cells, track, step); });
        }
    }
    engine.play.edit([&](PlaySnapshot& play) {
        play.stepsPerBeat = 4;
        play.beatsPerMinute = 120;
        play.length = 16;
    });
    jacktest::JackRecorder recorder(seconds + 2);
    if (!recorder.open("tamboro:out_1", "tamboro:out_2", reason) || !recorder.listenToMidi("tamboro:midi_out")) {
        std::printf("the recorder could not listen: %s\n", reason.c_str());
        return 1;
    }

    std::thread clock([] { StepThread(nullptr); });
    recorder.start();
    const auto before = engine.audio->statistics();
    jacktest::StartRun(engine);
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = engine.audio->statistics();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    jacktest::EndRun(engine, clock);
    recorder.stop();

    const int rate = engine.audio->outputSampleRate();
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("tamboro-bench-probe", JackNoStartServer, &status);
    const jack_nframes_t cycleFrames = probe != nullptr ? jack_get_buffer_size(probe) : jacktest::kJackPeriod;
    if (probe != nullptr)
        jack_client_close(probe);
    const double cycleMicroseconds = 1e6 * cycleFrames / rate;
    const std::uint64_t callbacks = after.callbacks - before.callbacks;
    const double busy = static_cast<double>(after.callbackNanoseconds - before.callbackNanoseconds) * 1e-9;
    std::printf("JACK process callback, four voices, 120 BPM 1/16, %.0f s at %d Hz, %u-frame cycles\n", seconds, rate,
                cycleFrames);
    std::printf("  callbacks %llu, mean %.1f us\n", static_cast<unsigned long long>(callbacks),
                callbacks ? busy * 1e6 / static_cast<double>(callbacks) : 0.0);
    std::printf("  callback CPU %.3f %% of a core\n", 100.0 * busy / elapsed);
    std::printf("  longest callback %.1f us of a %.0f us cycle (%.2f %%)\n", after.longestCallbackNanoseconds * 1e-3,
                cycleMicroseconds, 100.0 * after.longestCallbackNanoseconds * 1e-3 / cycleMicroseconds);
    std::printf("  late cycles (xruns) %d\n", recorder.xruns());

    // Tick k of the run is on the frame of its Continue + round(k × a step / 6), at 1/16, where the clock
    // starts on the first step.
    const double framesPerTick = FramesPerStep(rate, 4, 120) / 6;
    std::int64_t origin = -1, ticks = 0, largest = 0, off = 0;
    for (const jacktest::MidiHeard& message : recorder.midi()) {
        if (message.size == 1 && message.bytes[0] == 0xFB)
            origin = message.frame;
        if (message.size != 1 || message.bytes[0] != 0xF8 || origin < 0)
            continue;
        const std::int64_t frame = message.frame - origin;
        const auto k = std::llround(static_cast<double>(frame) / framesPerTick);
        const std::int64_t from = std::abs(frame - std::llround(static_cast<double>(k) * framesPerTick));
        largest = std::max(largest, from);
        off += from != 0;
        ++ticks;
    }
    std::printf("  MIDI clock: %lld ticks, jitter (largest from the grid) %lld frames, %lld ticks off it\n",
                static_cast<long long>(ticks), static_cast<long long>(largest), static_cast<long long>(off));
    recorder.close();
    jacktest::CloseJackEngine(engine);
    return 0;
}
