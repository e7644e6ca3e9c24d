// The cost of the JACK output's ports for each track (--jack-outputs tracks): 32 tracks of the default
// sounds, eight sounding on every step at 120 BPM 1/16, through the JACK output's process callback with
// the mix alone and with 32 track outputs (64 more ports), its CPU and its longest run; then the mixer
// alone offline, 32 voices sounding at once, per 256-frame block with and without the track outputs.
// Needs a running JACK server (bench/run-all starts one on the dummy driver).
// Usage: jack_track_ports_bench SOUNDS_FOLDER [seconds]   (default 20, for each of the two takes)
#include "JackEngine.h"

#include "app/StepClockThread.h"
#include "audio/MixEngine.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Take {
    double cpuPercent = 0;
    double meanMicroseconds = 0;
    double longestMicroseconds = 0;
    int portsMade = 0;
};

// The number of the client "tamboro"'s ports named track_*.
int TrackPorts()
{
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("tamboro-bench-probe", JackNoStartServer, &status);
    if (probe == nullptr)
        return 0;
    int count = 0;
    if (const char** ports = jack_get_ports(probe, "^tamboro:track_", nullptr, 0)) {
        while (ports[count] != nullptr)
            ++count;
        jack_free(ports);
    }
    jack_client_close(probe);
    return count;
}

// One take through the JACK output: 32 tracks, with `trackOutputs` of them on ports of their own.
bool PlayTake(const std::string& folder, double seconds, int trackOutputs, Take& take)
{
    DrumEngine engine;
    std::string reason;
    if (!jacktest::OpenJackEngine(engine, reason)) {
        std::printf("%s\n", reason.c_str());
        return false;
    }
    // Track t sounds once a beat, on the step (t mod 4) of it: eight tracks on every step.
    for (int track = 1; track <= kMaxTracks; ++track) {
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        slot.wave = LoadWave(folder + "/" + kDefaultSoundFiles[(track - 1) % kTrackCount]);
        CreateVoice(slot, engine.audio.get());
        for (int step = track % 4; step < kStepsPerRow; step += 4)
            engine.play.edit([&](PlaySnapshot& play) { CheckCell(play.cells, track, step); });
    }
    engine.play.edit([&](PlaySnapshot& play) {
        play.stepsPerBeat = 4;
        play.beatsPerMinute = 120;
        play.length = 16;
        play.tracks = kMaxTracks;
    });
    engine.audio->setTrackOutputs(trackOutputs);
    for (int wait = 0; wait < 300 && TrackPorts() != 2 * trackOutputs; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    take.portsMade = TrackPorts();

    std::thread clock([] { StepThread(nullptr); });
    jacktest::StartRun(engine);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the first sounds under way
    const auto before = engine.audio->statistics();
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = engine.audio->statistics();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    jacktest::EndRun(engine, clock);

    const std::uint64_t callbacks = after.callbacks - before.callbacks;
    const double busy = static_cast<double>(after.callbackNanoseconds - before.callbackNanoseconds) * 1e-9;
    take.cpuPercent = 100.0 * busy / elapsed;
    take.meanMicroseconds = callbacks ? busy * 1e6 / static_cast<double>(callbacks) : 0.0;
    take.longestMicroseconds = static_cast<double>(after.longestCallbackNanoseconds) * 1e-3;
    jacktest::CloseJackEngine(engine);
    return true;
}

// The mixer alone: 32 voices each playing a second of noise at once, `blocks` blocks of 256 frames;
// microseconds a block, the least of `rounds` runs.
double OfflineBlockMicroseconds(int trackOutputs, int blocks, int rounds)
{
    constexpr int kBlock = 256;
    constexpr int kRate = 48000;
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        audio::MixEngine engine;
        audio::MasteringVoice* master = nullptr;
        engine.createOfflineMasteringVoice(master, kRate, 2);
        engine.setTrackOutputs(trackOutputs);
        audio::AudioBuffer noise;
        noise.audioBytes = 2 * kRate;
        noise.audioData = std::make_unique<std::int16_t[]>(kRate);
        std::uint32_t seed = 1;
        for (int i = 0; i < kRate; ++i) {
            seed = seed * 1664525u + 1013904223u;
            noise.audioData[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((seed >> 16) / 64);
        }
        std::vector<audio::SourceVoice*> voices;
        for (int track = 1; track <= kMaxTracks; ++track) {
            audio::SourceVoice* voice = nullptr;
            engine.createSourceVoice(voice, {.channels = 1, .sampleRate = kRate, .blockAlign = 2});
            voice->setTrack(track);
            voice->setOutputGains(0.5f, 0.5f);
            for (int again = 0; again * kRate < blocks * kBlock; ++again)
                voice->submitSourceBuffer(noise);
            voice->start();
            voices.push_back(voice);
        }
        std::vector<float> mix(2 * kBlock);
        std::vector<float> ports(static_cast<std::size_t>(2 * kMaxTracks * kBlock));
        audio::TrackOutputs outputs{.tracks = trackOutputs};
        for (int track = 0; track < trackOutputs; ++track) {
            for (std::size_t channel = 0; channel < 2; ++channel)
                outputs.buffers[static_cast<std::size_t>(track)][channel] = ports.data() + (2 * track + channel) * kBlock;
        }
        const double framesPerTick = kRate / static_cast<double>(platform::TickFrequency());
        const auto began = std::chrono::steady_clock::now();
        for (int block = 0; block < blocks; ++block)
            engine.mixBlock(mix.data(), kBlock, {.framesPerTick = framesPerTick}, trackOutputs > 0 ? &outputs : nullptr);
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        best = std::min(best, spent * 1e6 / blocks);
        for (audio::SourceVoice* voice : voices)
            voice->destroyVoice();
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: jack_track_ports_bench SOUNDS_FOLDER [seconds]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;

    const double plain = OfflineBlockMicroseconds(0, 1500, 5);
    const double split = OfflineBlockMicroseconds(kMaxTracks, 1500, 5);
    std::printf("Mixer offline, 32 voices sounding, 256-frame blocks (the least of 5 runs)\n");
    std::printf("  without track outputs %.1f us a block\n", plain);
    std::printf("  with 32 track outputs %.1f us a block (%+.1f %%)\n", split, 100.0 * (split - plain) / plain);

    if (!jacktest::JackServerRuns()) {
        std::printf("no JACK server is running\n");
        return 1;
    }
    Take mix;
    Take tracks;
    if (!PlayTake(folder, seconds, 0, mix) || !PlayTake(folder, seconds, kMaxTracks, tracks))
        return 1;
    std::printf("JACK process callback, 32 tracks of the default sounds, eight on every step at 120 BPM 1/16, %.0f s each\n",
                seconds);
    std::printf("  mix alone: callback CPU %.3f %% of a core, mean %.1f us, longest %.1f us\n", mix.cpuPercent,
                mix.meanMicroseconds, mix.longestMicroseconds);
    std::printf("  32 track outputs (%d ports): callback CPU %.3f %% of a core, mean %.1f us, longest %.1f us\n",
                tracks.portsMade, tracks.cpuPercent, tracks.meanMicroseconds, tracks.longestMicroseconds);
    return tracks.portsMade == 2 * kMaxTracks ? 0 : 1;
}
