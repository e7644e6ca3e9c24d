// Measures the step clock alone: how evenly it detects steps at 120 BPM, 1/16, and what it costs.
// Usage: step_clock_bench [seconds] [song|values|tracks|fast N]
//                                             (default 30; with "song", a song of 64 rows
//                                             over sixteen patterns of 1 to 16 steps, every step sounding;
//                                             with "values", every step's velocity, probability,
//                                             condition and ratchet set, and none nudged off its frame;
//                                             with "tracks", 32 tracks sounding on every step; with
//                                             "fast N", N tracks sounding on every step at 300 BPM 1/32)
#include "sequencer/DrumEngine.h"
#include "platform/Scheduling.h"
#include "sequencer/StepClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool fast = mode == "fast";
    const int fastTracks = fast && argc > 3 ? std::clamp(std::atoi(argv[3]), 1, kMaxTracks) : kMaxTracks;
    const int beatsPerMinute = fast ? 300 : 120;
    const int stepsPerBeat = fast ? 8 : 4;

    DrumEngine engine;
    g_engine = &engine;
    engine.play.edit([&](PlaySnapshot& play) {
        play.stepsPerBeat = stepsPerBeat;
        play.beatsPerMinute = beatsPerMinute;
    });
    // Without an output the grid counts 48 kHz frames on the system clock.
    const double framesPerStep = FramesPerStep(GridRate(engine), stepsPerBeat, beatsPerMinute);
    const double ticksPerFrame = static_cast<double>(platform::TickFrequency()) / GridRate(engine);

    struct Fired {
        std::int64_t frame;
        platform::Ticks at;
    };
    std::vector<Fired> fired;
    fired.reserve(static_cast<std::size_t>(seconds * beatsPerMinute * stepsPerBeat / 60.0 * 1.25) + 16);
    engine.play.edit([&](PlaySnapshot& play) { play.cells[0] = 0xFFFF; }); // track 1 on every step
    long notes = 0;
    // Track 1's notes place the steps; every track's are counted.
    StepActions actions{
        .playNote =
            [&](int track, std::int64_t frame, float, int) {
                ++notes;
                if (track == 1)
                    fired.push_back({frame, platform::Now()});
            },
    };
    engine.play.edit([&](PlaySnapshot& play) { play.length = 1; });
    const bool song = mode == "song";
    const bool values = mode == "values";
    const bool tracks = mode == "tracks";
    if (tracks || fast) {
        engine.play.edit([&](PlaySnapshot& play) {
            play.tracks = tracks ? kMaxTracks : fastTracks;
            play.cells.fill(0xFFFF);
            play.length = tracks ? 1 : kStepsPerRow;
        });
    }
    if (values) {
        // Every hit still on its step's frame, so that the placement check below holds as it is: a roll
        // of one, a chance of 100 and a condition that always holds, at another velocity.
        engine.play.edit([&](PlaySnapshot& play) {
            for (auto& step : play.patterns[0].values[0])
                step = {.velocity = 90, .condition = {.kind = StepCondition::Kind::Every, .pass = 1, .every = 1}};
        });
    }
    if (song) {
        engine.play.edit([&](PlaySnapshot& play) {
            for (int index = 0; index < kMaxPatterns; ++index)
                play.patterns[static_cast<std::size_t>(index)] = {.cells = 0xFFFF, .length = index + 1};
            play.chosen = 0;
            play.length = 1;
            for (int row = 0; row < 64; ++row)
                play.song[static_cast<std::size_t>(row)] = {.pattern = static_cast<std::uint8_t>(row % kMaxPatterns), .repeats = 2};
            play.songRows = 64;
            play.playSong = true;
        });
    }

    std::thread clock([&] {
        platform::RequestPreciseWakeups();
        RunStepClock(engine, actions);
    });
    const double cpuBefore = ProcessCpuSeconds();
    engine.playing = true;
    engine.WakeClock();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    engine.quit = true;
    engine.WakeClock();
    clock.join();
    const double cpu = ProcessCpuSeconds() - cpuBefore;

    if (fired.size() < 2) {
        std::puts("no steps fired");
        return 1;
    }
    // Placement: every step on origin + round(n × framesPerStep).
    std::int64_t largestOffGrid = 0;
    for (std::size_t n = 0; n < fired.size(); ++n) {
        const std::int64_t due = fired[0].frame + std::llround(static_cast<double>(n) * framesPerStep);
        largestOffGrid = std::max(largestOffGrid, std::abs(fired[n].frame - due));
    }
    // Waking: how long after its frame's moment each step fired (it aims 5 ms early; the output's
    // own margin is added to that before a late wake-up is heard).
    std::vector<double> lateness;
    for (const Fired& step : fired) {
        const double moment = static_cast<double>(step.frame) * ticksPerFrame;
        lateness.push_back((static_cast<double>(step.at) - moment) / static_cast<double>(platform::TickFrequency()) * 1e3);
    }
    std::sort(lateness.begin(), lateness.end());
    const double p99 = lateness[static_cast<std::size_t>(0.99 * static_cast<double>(lateness.size() - 1))];

    const std::string what = song     ? "a song of 64 rows"
                             : values ? "every step's values set"
                             : tracks ? "32 tracks"
                             : fast   ? std::to_string(fastTracks) + " tracks on every step"
                                      : "one pattern";
    std::printf("step clock, %d BPM %s, %s, %.0f s, %zu steps, %ld notes\n", beatsPerMinute, fast ? "1/32" : "1/16",
                what.c_str(), seconds, fired.size(), notes);
    std::printf("  largest step off the frame grid  %lld frames (target 0)\n", static_cast<long long>(largestOffGrid));
    std::printf("  firing against the frame's moment p99 %+.4f ms, latest %+.4f ms (aims at -5 ms)\n", p99,
                lateness.back());
    std::printf("  cpu                %.3f%% of one core (target <= 1%%)\n", 100.0 * cpu / seconds);
    return 0;
}
