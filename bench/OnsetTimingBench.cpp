// The program's own playback path heard through the real output: the step clock's loop (RunStepClock)
// firing PlayNote on voices that CreateVoice made from sound files, at 120 BPM in 1/16 and in 1/32,
// recorded from the PulseAudio sink's monitor. Only the window is left out: the cells answer from a
// fixed pattern. Prints the spacing of the onsets of track 1, a click on every step, in the sink's own
// samples.
// Usage: onset_timing_bench [seconds per take] [program | loaded | paplay]   (default 30, program)
//   loaded: the same while CPU hogs, one per core, keep every core busy for the whole take
//   paplay: the floor the figures are read against: a pre-rendered click track played with paplay
#include <signal.h>
#include "platform/Scheduling.h"
#include <sys/wait.h>
#include <unistd.h>

#include "ClickCapture.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

using namespace platform;

namespace {

constexpr int kCaptureRate = 48000;

bool WriteSound(const std::string& path, int rate, double seconds, auto sampleAt)
{
    SF_INFO info{ .samplerate = rate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 };
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const int frames = static_cast<int>(rate * seconds);
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[static_cast<std::size_t>(i)] = static_cast<float>(sampleAt(static_cast<double>(i) / rate));
    const bool written = sf_write_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

// Track 1 on every step; the others quietly, off the beat, through the rate converter.
CellRows Cells()
{
    CellRows cells{};
    for (int step = 0; step < kStepsPerRow; ++step) {
        const bool checked[] = {true, step % 4 == 0, step % 2 == 1, step % 8 == 4};
        for (int track = 1; track <= kTrackCount; ++track) {
            if (checked[track - 1])
                CheckCell(cells, track, step);
        }
    }
    return cells;
}

void Sleep(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

struct Take {
    const char* name;
    int stepsPerBeat;
};
constexpr Take kTakes[] = {{"1/16", 4}, {"1/32", 8}};
constexpr float kClickLevel = 0.5f;

double ClickAt(double t)
{
    return t < 0.002 ? kClickLevel : 0.015;
}

// Busy processes, one per core, until stopped: the machine a musician plays on while it renders.
class CpuHogs {
public:
    void start()
    {
        for (long core = 0; core < sysconf(_SC_NPROCESSORS_ONLN); ++core) {
            const pid_t pid = fork();
            if (pid == 0) {
                std::atomic<unsigned long> spin = 0; // work the compiler cannot drop
                for (;;)
                    spin.fetch_add(1, std::memory_order_relaxed);
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    void stop()
    {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pids_.clear();
    }
    ~CpuHogs() { stop(); }

private:
    std::vector<pid_t> pids_;
};

// Figures of one take: onsets in the sink's samples against the grid of `framesPerStep`.
void Report(const Take& take, const std::vector<long>& onsets, std::size_t fired, double framesPerStep)
{
    const double msPerFrame = 1000.0 / kCaptureRate;
    std::printf("%s at 120 BPM\n", take.name);
    std::printf("  onsets heard      %zu of %zu fired\n", onsets.size(), fired);
    if (onsets.size() < 3)
        return;
    // Intervals in samples.
    double sum = 0, sumSquares = 0;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const auto interval = static_cast<double>(onsets[i] - onsets[i - 1]);
        sum += interval;
        sumSquares += interval * interval;
    }
    const double intervals = static_cast<double>(onsets.size() - 1);
    const double mean = sum / intervals;
    const double deviation = std::sqrt(std::max(0.0, sumSquares / intervals - mean * mean));
    // The grid the later onsets define: the least-squares line through onsets 1 onwards.
    double meanIndex = 0, meanFrame = 0;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        meanIndex += static_cast<double>(i);
        meanFrame += static_cast<double>(onsets[i]);
    }
    meanIndex /= intervals;
    meanFrame /= intervals;
    double covariance = 0, variance = 0;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        covariance += (static_cast<double>(i) - meanIndex) * (static_cast<double>(onsets[i]) - meanFrame);
        variance += (static_cast<double>(i) - meanIndex) * (static_cast<double>(i) - meanIndex);
    }
    const double slope = covariance / variance;
    auto gridAt = [&](std::size_t i) { return meanFrame + slope * (static_cast<double>(i) - meanIndex); };
    double largest = 0;
    for (std::size_t i = 0; i < onsets.size(); ++i)
        largest = std::max(largest, std::abs(static_cast<double>(onsets[i]) - gridAt(i)));
    const double first = static_cast<double>(onsets[0]) - gridAt(0);
    std::printf("  mean interval     %.4f samples (grid %.4f: %+.5f%%)\n", mean, framesPerStep,
                100.0 * (mean - framesPerStep) / framesPerStep);
    std::printf("  std deviation     %.4f ms\n", deviation * msPerFrame);
    std::printf("  largest from grid %.4f ms (of any onset from the line the onsets fit)\n", largest * msPerFrame);
    std::printf("  first onset       %+.4f ms from the grid the later onsets define\n", first * msPerFrame);
}

// Splits a recording into its takes: a take ends at the first gap longer than half a second.
std::vector<std::vector<long>> SplitTakes(const std::vector<long>& onsets)
{
    std::vector<std::vector<long>> takes;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        if (takes.empty() || onsets[i] - onsets[i - 1] > kCaptureRate / 2)
            takes.emplace_back();
        takes.back().push_back(onsets[i]);
    }
    return takes;
}

int RunPaplay(double seconds, const std::string& folder)
{
    // One file holds both takes, a second of silence apart, exactly as the grid puts them.
    std::vector<float> track;
    std::vector<std::size_t> clicks;
    for (const Take& take : kTakes) {
        const double framesPerStep = kCaptureRate * 60.0 / (120.0 * take.stepsPerBeat);
        const auto steps = static_cast<std::size_t>(seconds * kCaptureRate / framesPerStep);
        const std::size_t origin = track.size() + kCaptureRate / 2;
        track.resize(origin + static_cast<std::size_t>(std::llround(steps * framesPerStep)) + kCaptureRate, 0.0f);
        for (std::size_t n = 0; n < steps; ++n) {
            const std::size_t at = origin + static_cast<std::size_t>(std::llround(static_cast<double>(n) * framesPerStep));
            for (std::size_t i = 0; i < static_cast<std::size_t>(0.04 * kCaptureRate); ++i)
                track[at + i] = static_cast<float>(ClickAt(static_cast<double>(i) / kCaptureRate));
        }
        clicks.push_back(steps);
    }
    const std::string path = folder + "/clicks.wav";
    SF_INFO info{.samplerate = kCaptureRate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_FLOAT};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return 1;
    sf_write_float(file, track.data(), static_cast<sf_count_t>(track.size()));
    sf_close(file);

    clickcapture::MonitorRecorder recorder;
    if (!recorder.start(kCaptureRate))
        return 1;
    Sleep(0.5);
    const int played = std::system(("paplay " + path).c_str());
    Sleep(0.5);
    const auto samples = recorder.stop();
    std::printf("onset timing of a pre-rendered click track played with paplay (the floor), %d Hz sink\n",
                kCaptureRate);
    const auto takes = SplitTakes(clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 50));
    for (std::size_t i = 0; i < std::size(kTakes); ++i) {
        Report(kTakes[i], i < takes.size() ? takes[i] : std::vector<long>{}, clicks[i],
               kCaptureRate * 60.0 / (120.0 * kTakes[i].stepsPerBeat));
    }
    return played == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const std::string mode = argc > 2 ? argv[2] : "program";
    if (!clickcapture::PulseServerReachable()) {
        std::fprintf(stderr, "No PulseAudio server is reachable; start one with scripts/pulse-test-server.\n");
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "pulseaudio", 0);

    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "tamboro-onset-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeFolder{folder};
    if (mode == "paplay")
        return RunPaplay(seconds, folder);

    // Every sound ends well inside a 1/32 step (62.5 ms), so each click rises out of silence.
    bool written = WriteSound(folder + "/track1.wav", kCaptureRate, 0.04, ClickAt);
    for (int track = 2; track <= 4; ++track) {
        const double frequency = 110.0 * track;
        written = written && WriteSound(folder + "/track" + std::to_string(track) + ".wav", 44100, 0.04, [=](double t) {
                      return 0.015 * std::exp(-t * 10) * std::sin(2 * std::numbers::pi * frequency * t);
                  });
    }
    if (!written) {
        std::fprintf(stderr, "cannot write the sounds into %s\n", folder.c_str());
        return 1;
    }

    clickcapture::MonitorRecorder recorder;
    if (!recorder.start(kCaptureRate)) {
        std::fprintf(stderr, "parec did not start.\n");
        return 1;
    }
    DrumEngine engine;
    g_engine = &engine;
    InitAudio(engine);
    if (!engine.audio) {
        std::fprintf(stderr, "No output device.\n");
        return 1;
    }
    for (int track = 1; track <= 4; ++track) {
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        slot.fileName = folder + "/track" + std::to_string(track) + ".wav";
        slot.wave = LoadWave(slot.fileName);
        CreateVoice(slot, engine.audio.get());
        if (slot.voice == nullptr)
            return 1;
    }
    engine.play.edit([&](PlaySnapshot& play) {
        play.length = 16;
        play.beatsPerMinute = 120;
        play.cells = Cells();
    });
    std::atomic<std::size_t> fired = 0; // track 1's triggers
    std::thread clock([&engine, &fired] {
        RequestPreciseWakeups();
        RequestRealTimePriority(10); // as the program's step clock asks
        RunStepClock(engine, {.playNote = [&fired](int track, std::int64_t frame, float, int) {
                                  fired += track == 1 ? 1 : 0;
                                  PlayNote(track, frame);
                              }});
    });
    Sleep(2.5); // a null sink stalls a new client

    CpuHogs hogs;
    if (mode == "loaded")
        hogs.start();
    std::vector<std::size_t> firedPerTake;
    for (const Take& take : kTakes) {
        const std::size_t before = fired.load();
        engine.play.edit([&](PlaySnapshot& play) { play.stepsPerBeat = take.stepsPerBeat; });
        engine.stepPosition = 1;
        engine.audio->resumeOutput(); // as Start does: the clock closes the output while stopped
        engine.runs = engine.runs + 1;
        engine.playing = true;
        engine.WakeClock();
        Sleep(seconds);
        engine.playing = false;
        engine.WakeClock();
        Sleep(0.1);
        for (int track = 1; track <= 4; ++track)
            StopNote(track);
        firedPerTake.push_back(fired.load() - before);
        Sleep(1.0);
    }
    hogs.stop();
    const auto samples = recorder.stop();
    engine.quit = true;
    engine.WakeClock();
    clock.join();

    std::printf("onset timing through the program's path%s: step clock, PlayNote, voices from files, %d Hz sink, "
                "output latency %.2f ms, late starts %llu\n",
                mode == "loaded" ? " with every core kept busy" : "", kCaptureRate,
                static_cast<double>(engine.audio->outputLatency()) * 1e3 / static_cast<double>(TickFrequency()),
                static_cast<unsigned long long>(engine.audio->statistics().lateStarts));
    const auto takes = SplitTakes(clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 50));
    int result = 0;
    for (std::size_t i = 0; i < std::size(kTakes); ++i) {
        const std::vector<long> heard = i < takes.size() ? takes[i] : std::vector<long>{};
        Report(kTakes[i], heard, firedPerTake[i], FramesPerStep(engine.audio->outputSampleRate(), kTakes[i].stepsPerBeat, 120));
        if (heard.size() != firedPerTake[i])
            result = 1;
    }
    return result;
}
