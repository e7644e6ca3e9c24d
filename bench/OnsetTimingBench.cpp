// The program's own playback path heard through the real output: the step clock's loop (RunStepClock)
// firing PlayNote on voices that CreateVoice made from sound files, at 120 BPM in 1/16 and in 1/32,
// recorded from the PulseAudio sink's monitor. Only the window is left out: the cells answer from a
// fixed pattern. Prints the spacing of the onsets of track 1, a click on every step.
// Usage: onset_timing_bench [seconds per resolution]   (default 30)
#include "ClickCapture.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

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
bool IsChecked(int track, int step)
{
    switch (track) {
    case 1: return true;
    case 2: return step % 4 == 0;
    case 3: return step % 2 == 1;
    default: return step % 8 == 4;
    }
}

void Sleep(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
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
    // Every sound ends well inside a 1/32 step (62.5 ms), so each click rises out of silence.
    bool written = WriteSound(folder + "/track1.wav", kCaptureRate, 0.04,
                              [](double t) { return t < 0.002 ? 0.5 : 0.015; });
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
    const Ticks recordingBegan = Now();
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
        slot.wave = LoadWave(fs::path(slot.fileName).wstring());
        CreateVoice(slot, engine.audio.get());
        if (slot.voice == nullptr)
            return 1;
    }
    engine.tickFrequency = TickFrequency();
    engine.beatsPerPattern = 16;
    engine.beatsPerMinute = 120;
    std::thread clock([&engine] {
        RequestPreciseWakeups();
        RunStepClock(engine, { .isCellChecked = IsChecked,
                               .playNote = [](int track, Ticks moment) { PlayNote(track, moment); } });
    });
    Sleep(2.5); // a null sink stalls a new client

    // Both resolutions in one recording, a second of silence between them.
    const struct {
        const char* name;
        int stepsPerBeat;
    } runs[] = { { "1/16", 4 }, { "1/32", 8 } };
    for (const auto& run : runs) {
        engine.stepsPerBeat = run.stepsPerBeat;
        engine.stepCounter = 1;
        engine.lastStepTicks = Now();
        engine.audio->resumeOutput(); // as Start does: the clock closes the output while stopped
        engine.playing = true;
        engine.WakeClock();
        Sleep(seconds);
        engine.playing = false;
        engine.WakeClock();
        Sleep(0.1);
        for (int track = 1; track <= 4; ++track)
            StopNote(track);
        Sleep(1.0);
    }
    const auto samples = recorder.stop();
    const double recordedSeconds = static_cast<double>(Now() - recordingBegan) / static_cast<double>(TickFrequency());
    engine.quit = true;
    engine.WakeClock();
    clock.join();
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    std::vector<long> onsets = clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 50);
    std::printf("onset timing through the program's path: step clock, PlayNote, voices from files, %d Hz sink, "
                "output latency %.2f ms\n",
                kCaptureRate, static_cast<double>(engine.audio->outputLatency()) * 1e3 / static_cast<double>(TickFrequency()));
    std::printf("  sink clock        %.1f frames per system second (approximate)\n",
                static_cast<double>(samples.size()) / recordedSeconds);
    int result = 0;
    std::size_t first = 0;
    for (const auto& run : runs) {
        // A run ends at the first gap longer than half a second.
        std::size_t end = first + 1;
        while (end < onsets.size() && onsets[end] - onsets[end - 1] < kCaptureRate / 2)
            ++end;
        const std::vector<long> heard(onsets.begin() + static_cast<long>(std::min(first, onsets.size())),
                                      onsets.begin() + static_cast<long>(std::min(end, onsets.size())));
        first = end;
        const double stepMs = 60000.0 / 120.0 / run.stepsPerBeat;
        const auto expected = static_cast<std::size_t>(seconds * 1000.0 / stepMs);
        const auto figures = clickcapture::MeasureIntervals(heard, kCaptureRate, stepMs);
        std::printf("%s at 120 BPM, %.0f s\n", run.name, seconds);
        std::printf("  onsets heard      %zu of about %zu\n", heard.size(), expected);
        std::printf("  mean interval     %.4f ms (target %.3f +- %.4f)\n", figures.meanMs, stepMs, stepMs * 0.0005);
        std::printf("  std deviation     %.4f ms (target <= 0.3)\n", figures.deviationMs);
        std::printf("  largest from grid %.4f ms (target <= 1; the evenly spaced line that fits the onsets)\n",
                    figures.largestFromGridMs);
        std::printf("  from nominal grid %.4f ms\n", figures.largestFromNominalMs);
        for (const auto& [index, ms] : figures.outliers)
            std::printf("  interval %4zu     %.4f ms\n", index, ms);
        if (heard.size() + 2 < expected || heard.size() > expected + 2)
            result = 1;
    }
    return result;
}
