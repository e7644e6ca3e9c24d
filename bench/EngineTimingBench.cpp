// The audio engine alone through the real output stack: a click train placed by start moments, 125 ms
// apart for 30 s, four voices sounding, heard back from the PulseAudio sink's monitor.
// Prints the spacing figures and the mixing callback's CPU share.
#include "ClickCapture.h"
#include "audio/AudioEngine.h"
#include "audio/RateConversion.h"

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <numbers>
#include <thread>
#include <vector>

using namespace platform;
using namespace audio;

namespace {

// CPU time of `clock` (a thread's or the process's), in ticks: the mixer itself keeps no counters.
Ticks CpuTicks(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<Ticks>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// CPU time of this process's output threads (the native output's "tamboro-output", SDL's SDLAudio…), in
// ticks: the mixing itself and the hand-off to the sound server, without the recorder's reader or this
// bench's own loop.
Ticks OutputThreadsCpuTicks()
{
    const long perSecond = sysconf(_SC_CLK_TCK);
    Ticks total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || !(name.starts_with("SDLAudio") || name == "tamboro-output"))
            continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // After the name in parentheses: state, then fields 4 to 13, then utime and stime.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 13; ++i)
            fields >> field;
        long long user = 0;
        long long system = 0;
        fields >> user >> system;
        total += (user + system) * TickFrequency() / perSecond;
    }
    return total;
}

constexpr int kCaptureRate = 48000;
constexpr double kStepMs = 125.0;
constexpr int kSteps = 240; // 30 s

AudioBuffer MakeSound(int rate, int channels, double seconds, auto sampleAt)
{
    const int frames = static_cast<int>(rate * seconds);
    AudioBuffer buffer;
    buffer.audioBytes = static_cast<std::uint32_t>(frames * channels * 2);
    buffer.audioData = std::make_unique<std::int16_t[]>(static_cast<std::size_t>(frames) * channels);
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            buffer.audioData[static_cast<std::size_t>(frame) * channels + channel] =
                static_cast<std::int16_t>(std::lround(32767 * sampleAt(static_cast<double>(frame) / rate)));
    return buffer;
}

WaveFormat Pcm16(int channels, int rate)
{
    return { .channels = static_cast<std::uint16_t>(channels), .sampleRate = static_cast<std::uint32_t>(rate),
             .blockAlign = static_cast<std::uint16_t>(2 * channels) };
}

// The mixer's CPU share for four tracks triggered every step, rendered offline so that nothing else on
// the machine counts: every track at `trackRate`, one of them stereo.
double OfflineCpuShare(int trackRate)
{
    std::unique_ptr<AudioEngine> engine;
    std::string reason;
    MasteringVoice* master = nullptr;
    AudioEngine::Create(engine, reason);
    engine->createOfflineMasteringVoice(master, kCaptureRate, 2);
    std::vector<AudioBuffer> sounds;
    std::vector<SourceVoice*> voices(4);
    for (int i = 0; i < 4; ++i) {
        const int channels = i == 2 ? 2 : 1;
        sounds.push_back(MakeSound(trackRate, channels, 0.11, [](double t) { return 0.1 * std::sin(700 * t); }));
        engine->createSourceVoice(voices[static_cast<std::size_t>(i)], Pcm16(channels, trackRate));
    }
    std::vector<float> block(512 * 2);
    const int blocksPerStep = static_cast<int>(kCaptureRate * kStepMs / 1000.0 / 512);
    const Ticks cpuBefore = CpuTicks(CLOCK_THREAD_CPUTIME_ID); // offline, this thread does the mixing
    for (int i = 0; i < kSteps; ++i) {
        for (std::size_t v = 0; v < voices.size(); ++v) {
            voices[v]->submitSourceBuffer(sounds[v]);
            voices[v]->start();
        }
        for (int b = 0; b < blocksPerStep; ++b)
            engine->renderOffline(block);
    }
    for (SourceVoice* voice : voices)
        voice->destroyVoice();
    const double seconds = static_cast<double>(kSteps) * blocksPerStep * 512 / kCaptureRate;
    const Ticks cpu = CpuTicks(CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
    return static_cast<double>(cpu) / static_cast<double>(TickFrequency()) / seconds;
}

} // namespace

int main()
{
    if (!clickcapture::PulseServerReachable()) {
        std::fprintf(stderr, "No PulseAudio server is reachable; start one with scripts/pulse-test-server.\n");
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "pulseaudio", 0);

    clickcapture::MonitorRecorder recorder;
    const Ticks recordingBegan = Now();
    if (!recorder.start(kCaptureRate)) {
        std::fprintf(stderr, "parec did not start.\n");
        return 1;
    }
    std::unique_ptr<AudioEngine> engine;
    std::string reason;
    MasteringVoice* master = nullptr;
    if (Failed(AudioEngine::Create(engine, reason)) || Failed(engine->createMasteringVoice(master))) {
        std::fprintf(stderr, "No output: %s%s\n", reason.c_str(), engine ? engine->errorText().c_str() : "");
        return 1;
    }
    const int rate = master->sampleRate();

    // Four tracks, as the drum machine has: a click on the output's rate to find the onsets by, and three
    // quiet sounds made at 44.1 kHz and converted to the output's rate once, as Start does; each sounds
    // for most of a step.
    struct Track {
        WaveFormat format;
        AudioBuffer sound;
        SourceVoice* voice = nullptr;
    };
    std::vector<Track> tracks;
    tracks.push_back({ Pcm16(1, rate), MakeSound(rate, 1, 0.11, [](double t) { return t < 0.002 ? 0.5 : 0.015; }) });
    for (int i = 0; i < 3; ++i) {
        const double frequency = 110.0 * (i + 1);
        const int channels = i == 1 ? 2 : 1;
        const AudioBuffer made = MakeSound(44100, channels, 0.11, [frequency](double t) {
            return 0.015 * std::exp(-t * 10) * std::sin(2 * std::numbers::pi * frequency * t);
        });
        tracks.push_back({ Pcm16(channels, rate), std::move(*ConvertRate(made, channels, 44100, rate)) });
    }
    for (Track& track : tracks) {
        if (Failed(engine->createSourceVoice(track.voice, track.format))) {
            std::fprintf(stderr, "No voice: %s\n", engine->errorText().c_str());
            return 1;
        }
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // a null sink stalls a new client

    const AudioEngineStatistics before = engine->statistics();
    const Ticks began = Now();
    const Ticks cpuBefore = CpuTicks(CLOCK_PROCESS_CPUTIME_ID);
    const Ticks outputCpuBefore = OutputThreadsCpuTicks();
    const Ticks step = TicksFromSeconds(kStepMs / 1000.0);
    const Ticks first = began + TicksFromSeconds(0.1);
    for (int i = 0; i < kSteps; ++i) {
        const Ticks moment = first + i * step;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(moment)));
        for (Track& track : tracks) {
            track.voice->submitSourceBuffer(track.sound);
            track.voice->start(moment);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const AudioEngineStatistics after = engine->statistics();
    const Ticks elapsed = Now() - began;
    const Ticks cpu = CpuTicks(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore; // the mixer and the recorder's reader
    const Ticks outputCpu = OutputThreadsCpuTicks() - outputCpuBefore;
    const auto samples = recorder.stop();
    // The capture ran from before the engine came up to here: its length against the system clock.
    const double sinkRate = static_cast<double>(samples.size()) / (static_cast<double>(Now() - recordingBegan) / static_cast<double>(TickFrequency()));
    for (Track& track : tracks)
        track.voice->destroyVoice();

    const auto onsets = clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 50);
    const auto figures = clickcapture::MeasureIntervals(onsets, kCaptureRate, kStepMs);
    const double cpuShare = static_cast<double>(cpu) / static_cast<double>(elapsed);
    const double outputCpuShare = static_cast<double>(outputCpu) / static_cast<double>(elapsed);
    std::printf("engine timing: %d Hz, %d channels, latency %.2f ms\n", rate, master->channels(),
                static_cast<double>(engine->outputLatency()) * 1000.0 / static_cast<double>(TickFrequency()));
    std::printf("  onsets heard      %zu of %d\n", onsets.size(), kSteps);
    std::printf("  mean interval     %.4f ms (target 125 +- 0.0625)\n", figures.meanMs);
    std::printf("  std deviation     %.4f ms (target <= 0.3)\n", figures.deviationMs);
    std::printf("  largest from grid %.4f ms (target <= 1; the evenly spaced line that fits the onsets)\n",
                figures.largestFromGridMs);
    std::printf("  from nominal grid %.4f ms (125 ms in the sink's clock, which drifts from the system's)\n",
                figures.largestFromNominalMs);
    std::printf("  sink clock        %.1f frames per system second\n", sinkRate);
    std::printf("  gaps              %llu\n", static_cast<unsigned long long>(after.gaps - before.gaps));
    for (const auto& [index, ms] : figures.outliers)
        std::printf("  interval %3zu      %.4f ms\n", index, ms);
    std::printf("  late starts       %llu\n", static_cast<unsigned long long>(after.lateStarts - before.lateStarts));
    std::printf("  mixing CPU        %.3f %% of one core, four voices, the output thread (target <= 1 %%), %llu blocks\n",
                outputCpuShare * 100.0, static_cast<unsigned long long>(after.blocks - before.blocks));
    std::printf("  process CPU       %.3f %% of one core, with the recorder's reader and this loop\n", cpuShare * 100.0);
    std::printf("  offline, same load: %.3f %% with four tracks at 48 kHz, %.3f %% at 44.1 kHz (converted as they play)\n",
                OfflineCpuShare(kCaptureRate) * 100.0, OfflineCpuShare(44100) * 100.0);
    return onsets.size() == static_cast<std::size_t>(kSteps) ? 0 : 1;
}
