// The mixer with many tracks: 4 and 32 tracks, each sounding on every step at 300 BPM 1/32 (a note every
// 25 ms on every track), rendered offline so that nothing else on the machine counts. Notes come from
// the sequencer core a step ahead of the mix, as the export has them, and are queued with SoundOnce; the
// mixing and the notes' path are timed apart on this thread's CPU clock. Then the peak memory of loading
// 32 one-second sounds (44.1 kHz stereo files, converted to 48 kHz) the way Start loads them, against 4.
// Prints figures; not a test.
//
//   mixer_tracks_bench [seconds of audio a take; 20 unless given] [takes; 5 unless given]

#include "OfflineTake.h"
#include "PeakMemory.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/SequencerCore.h"
#include "sequencer/StepClock.h"

#include "audio/SampleSlot.h"
#include "audio/WaveFile.h"

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kOutputRate = 48000;
constexpr int kFileRate = 44100;
constexpr int kBlockFrames = 256; // as a JACK cycle hands them
constexpr int kBeatsPerMinute = 300;
constexpr int kStepsPerBeat = 8; // 1/32

// Track `track`'s sound: one second of stereo 16-bit at 44.1 kHz, a decaying tone of its own pitch.
bool WriteSound(const fs::path& path, int track)
{
    SF_INFO info{.samplerate = kFileRate, .channels = 2, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<float> samples(static_cast<std::size_t>(kFileRate) * 2);
    const double frequency = 60.0 * (1 + track);
    for (int i = 0; i < kFileRate; ++i) {
        const double t = static_cast<double>(i) / kFileRate;
        const auto sample = static_cast<float>(0.02 * std::exp(-3 * t) * std::sin(2 * std::numbers::pi * frequency * t));
        samples[static_cast<std::size_t>(2 * i)] = sample;
        samples[static_cast<std::size_t>(2 * i + 1)] = -sample;
    }
    const bool written = sf_writef_float(file, samples.data(), kFileRate) == kFileRate;
    return sf_close(file) == 0 && written;
}

// Loads the first `tracks` sounds into their slots as Start does: every file opened, then every one
// decoded and converted, then every voice made. The sounds' bytes; 0 when one failed.
std::size_t LoadSounds(DrumEngine& engine, const std::vector<fs::path>& files, int tracks)
{
    std::vector<SoundLoad> loads;
    for (int track = 1; track <= tracks; ++track) {
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        slot.fileName = files[static_cast<std::size_t>(track - 1)].string();
        slot.wave = LoadWave(slot.fileName);
        loads.push_back(BeginSoundLoad(slot, engine.audio.get()));
    }
    for (SoundLoad& load : loads)
        RunSoundLoad(load);
    std::size_t bytes = 0;
    for (int track = 1; track <= tracks; ++track) {
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        FinishSoundLoad(slot, std::move(loads[static_cast<std::size_t>(track - 1)]), engine.audio.get());
        if (slot.voice == nullptr || slot.layers.empty() || !slot.layers[0])
            return 0;
        bytes += slot.layers[0]->audioBytes;
    }
    return bytes;
}

void DropSounds(DrumEngine& engine)
{
    for (auto& slot : engine.slots)
        DropVoice(*slot);
}

// `seconds` of `tracks` tracks on every step, from frame `rendered` on, which it moves past what it renders.
OfflineTake Play(DrumEngine& engine, int tracks, double seconds, std::int64_t& rendered)
{
    PlaySnapshot play;
    play.tracks = tracks;
    play.cells.fill(0xFFFF);
    play.stepsPerBeat = kStepsPerBeat;
    play.beatsPerMinute = kBeatsPerMinute;
    return PlayOffline(engine, play, kOutputRate, FramesPerStep(kOutputRate, kStepsPerBeat, kBeatsPerMinute), seconds,
                       rendered, kBlockFrames);
}

// Loads `tracks` sounds in a child forked before any was loaded: the peak memory the load needs above
// an engine with no sounds, and the process's own peak.
void MeasureMemory(const std::vector<fs::path>& files, int tracks)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        DrumEngine engine;
        if (!MakeOfflineEngine(engine, kOutputRate))
            _exit(1);
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the high-water mark from now
        const long baseline = PeakResidentBytes();
        const std::size_t sounds = LoadSounds(engine, files, tracks);
        const long peak = PeakResidentBytes();
        std::printf("  %2d one-second sounds loaded: peak memory %.1f MB above the engine's (the sounds %.1f MB at 48 kHz); "
                    "the process's peak %.1f MB%s\n",
                    tracks, static_cast<double>(peak - baseline) / 1e6, static_cast<double>(sounds) / 1e6,
                    static_cast<double>(peak) / 1e6, sounds > 0 ? "" : "  [load FAILED]");
        std::fflush(stdout);
        DropSounds(engine);
        _exit(sounds > 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
    const int takes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string folder = (fs::temp_directory_path() / "tamboro-mixer-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<fs::path> files;
    for (int track = 1; track <= kMaxTracks; ++track) {
        files.push_back(fs::path(folder) / ("track" + std::to_string(track) + ".wav"));
        if (!WriteSound(files.back(), track)) {
            std::fprintf(stderr, "cannot write %s\n", files.back().c_str());
            return 1;
        }
    }

    // Memory first, from a process that has loaded nothing yet.
    std::printf("loading one-second stereo 44.1 kHz sounds into their tracks at 48 kHz, as Start does\n");
    MeasureMemory(files, kTrackCount);
    MeasureMemory(files, kMaxTracks);

    int result = 0;
    DrumEngine engine;
    if (!MakeOfflineEngine(engine, kOutputRate) || LoadSounds(engine, files, kMaxTracks) == 0) {
        std::printf("  cannot load the sounds\n");
        result = 1;
    } else {
        std::printf("mixer, offline at 48 kHz in blocks of %d frames, every track on every step at %d BPM 1/32, "
                    "%.0f s a take, %d takes of each, taken in turn\n",
                    kBlockFrames, kBeatsPerMinute, seconds, takes);
        std::vector<double> mixing[2];
        std::vector<double> notes[2];
        OfflineTake last[2];
        std::int64_t rendered = 0;
        const int counts[2] = {kTrackCount, kMaxTracks};
        for (int i = 0; i < takes; ++i) {
            for (int c = 0; c < 2; ++c) {
                last[c] = Play(engine, counts[c], seconds, rendered);
                mixing[c].push_back(last[c].mixing * 100);
                notes[c].push_back(last[c].notes * 100);
            }
        }
        for (int c = 0; c < 2; ++c) {
            std::printf("  %2d tracks: mixing %.3f %% of a core (median; %.3f to %.3f), the notes' path %.4f %%; "
                        "%ld notes a take, peak %.2f\n",
                        counts[c], Median(mixing[c]), *std::min_element(mixing[c].begin(), mixing[c].end()),
                        *std::max_element(mixing[c].begin(), mixing[c].end()), Median(notes[c]), last[c].triggered,
                        static_cast<double>(last[c].peak));
            if (last[c].peak == 0)
                result = 1;
        }
    }
    DropSounds(engine);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return result;
}
