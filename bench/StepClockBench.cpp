// Measures the step clock alone: how evenly it detects steps at 120 BPM, 1/16, and what it costs.
// Usage: step_clock_bench [seconds]   (default 30)
#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

    DrumEngine engine;
    g_engine = &engine;
    engine.tickFrequency = platform::TickFrequency();
    engine.stepsPerBeat = 4;
    engine.beatsPerMinute = 120;
    const double interval = StepInterval(engine.tickFrequency, 4, 120);

    std::vector<platform::Ticks> detections;
    detections.reserve(static_cast<std::size_t>(seconds * 10) + 16);
    StepActions actions{
        .isCellChecked = [](int track, int) { return track == 1; },
        .playNote = [&](int, platform::Ticks moment) { detections.push_back(moment); },
    };
    engine.beatsPerPattern = 1;
    engine.lastStepTicks = platform::Now();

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

    std::vector<double> intervals;
    std::vector<double> lateness; // ms past the due moment
    for (std::size_t i = 1; i < detections.size(); ++i) {
        const double gap = static_cast<double>(detections[i] - detections[i - 1]);
        intervals.push_back(gap / engine.tickFrequency * 1e3);
        lateness.push_back((gap - interval) / engine.tickFrequency * 1e3);
    }
    if (intervals.empty()) {
        std::puts("no steps detected");
        return 1;
    }
    double mean = 0;
    for (double v : intervals)
        mean += v;
    mean /= static_cast<double>(intervals.size());
    std::sort(lateness.begin(), lateness.end());
    const double p99 = lateness[static_cast<std::size_t>(0.99 * static_cast<double>(lateness.size() - 1))];
    const double expected = interval / engine.tickFrequency * 1e3;

    std::printf("step clock, 120 BPM 1/16, %.0f s, %zu steps\n", seconds, detections.size());
    std::printf("  mean interval      %.4f ms (%.4f%% from %.3f ms; target within 0.05%%)\n", mean,
                100.0 * (mean - expected) / expected, expected);
    std::printf("  lateness p99       %.4f ms (target <= 0.3 ms)\n", p99);
    std::printf("  lateness largest   %.4f ms (target <= 1 ms)\n", lateness.back());
    std::printf("  cpu                %.3f%% of one core (target <= 1%%)\n", 100.0 * cpu / seconds);
    return 0;
}
