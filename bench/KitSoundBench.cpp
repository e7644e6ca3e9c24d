// Kit tracks: loading GMRockKit from hydrogen-data (its 18 instruments' 86 layers, put onto the beat as
// Use Kit puts them) the way Start loads them, its time and peak memory, and the same load again with the
// files unchanged; then the mixer playing all 18 instruments on every step at 120 BPM 1/16 (velocities
// in turn 20, 60, 90 and 127, so that every layer plays), against the four default sounds, rendered
// offline as mixer_tracks_bench renders. Prints figures; not a test.
//
//   kit_sound_bench SOUNDS-FOLDER [seconds of audio a take; 20 unless given] [takes; 5 unless given]

#include "OfflineTake.h"
#include "PeakMemory.h"
#include "sequencer/BeatDocument.h"
#include "sequencer/BeatPlay.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/KitSound.h"
#include "sequencer/Mixing.h"
#include "sequencer/SequencerCore.h"
#include "sequencer/StepClock.h"

#include "audio/SampleSlot.h"
#include "audio/WaveFile.h"

#include "platform/WindowServices.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kOutputRate = 48000;
constexpr int kBlockFrames = 256;
constexpr int kBeatsPerMinute = 120;
constexpr int kStepsPerBeat = 4; // 1/16
const fs::path kGMRockKit = "/usr/share/hydrogen/data/drumkits/GMRockKit";

// The default beat with GMRockKit on it (18 tracks), or with its four default sounds from `sounds`;
// every track on every step, the velocities in turn.
BeatDocument DocumentOf(const fs::path& sounds, bool kit)
{
    BeatDocument document = NewDocument();
    for (int track = 1; track <= kTrackCount; ++track)
        SetTrackFile(document, track, (sounds / kDefaultSoundFiles[track - 1]).string());
    if (kit) {
        const auto read = ReadDrumKit(kGMRockKit);
        if (const auto* gm = std::get_if<DrumKit>(&read))
            UseKit(document, *gm, KitReference(gm->folder));
    }
    constexpr int kVelocities[] = {20, 60, 90, 127};
    for (int track = 1; track <= TrackCount(document.beat); ++track) {
        for (int step = 0; step < kStepsPerRow; ++step) {
            SetCell(document, track, step, true);
            StepValues values;
            values.velocity = static_cast<std::uint8_t>(kVelocities[step % 4]);
            SetStepValues(document, track, step, values);
        }
    }
    return document;
}

struct Loaded {
    int tracks = 0;
    int layers = 0;
    std::size_t bytes = 0;
    double seconds = 0;
    std::array<KitPlay, kMaxTracks> kits{};
    bool failed = false;
};

// Loads every track's sound as Start does: each kit read once, every file opened and decoded on one
// thread, then every voice made.
Loaded LoadTracks(DrumEngine& engine, const Beat& beat)
{
    Loaded loaded;
    const auto start = std::chrono::steady_clock::now();
    KitCache kits(fs::current_path());
    std::vector<SoundLoad> loads;
    for (int track = 1; track <= TrackCount(beat); ++track) {
        const BeatTrack& sound = beat.tracks[static_cast<std::size_t>(track - 1)];
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        slot.fileName = SoundNameOf(sound);
        if (PlaysKit(sound)) {
            KitTrackSound kit = FindKitTrackSound(sound, ShapeOf(sound.mix), kits);
            loaded.kits[static_cast<std::size_t>(track - 1)] = kit.play;
            loaded.failed |= !kit.problem.empty();
            loads.push_back(BeginLayersLoad(slot, std::move(kit.layers), engine.audio.get()));
        } else {
            slot.wave = LoadWave(sound.file);
            loads.push_back(BeginSoundLoad(slot, engine.audio.get()));
        }
    }
    for (SoundLoad& load : loads)
        RunSoundLoad(load);
    for (int track = 1; track <= TrackCount(beat); ++track) {
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        FinishSoundLoad(slot, std::move(loads[static_cast<std::size_t>(track - 1)]), engine.audio.get());
        loaded.failed |= slot.voice == nullptr;
        for (const auto& layer : slot.layers) {
            loaded.bytes += layer ? layer->audioBytes : 0;
            ++loaded.layers;
        }
    }
    loaded.tracks = TrackCount(beat);
    loaded.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return loaded;
}

// In a child forked before any sound was loaded: the load's time and the peak memory it needs above an
// engine with no sounds, then the same load again.
void MeasureLoad(const BeatDocument& document)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        DrumEngine engine;
        if (!MakeOfflineEngine(engine, kOutputRate))
            _exit(1);
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the high-water mark from now
        const long baseline = PeakResidentBytes();
        const Loaded first = LoadTracks(engine, document.beat);
        const long peak = PeakResidentBytes();
        const Loaded again = LoadTracks(engine, document.beat);
        std::printf("  GMRockKit, %d tracks of %d layers: load %.3f s, peak memory %.1f MB above the engine's (the layers "
                    "%.1f MB at 48 kHz)%s\n",
                    first.tracks, first.layers, first.seconds, static_cast<double>(peak - baseline) / 1e6,
                    static_cast<double>(first.bytes) / 1e6, first.failed ? "  [load FAILED]" : "");
        std::printf("  loaded again, the files unchanged: %.3f s%s\n", again.seconds, again.failed ? "  [load FAILED]" : "");
        std::fflush(stdout);
        for (auto& slot : engine.slots)
            DropVoice(*slot);
        _exit(first.failed ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kit_sound_bench SOUNDS-FOLDER [seconds] [takes]\n");
        return 2;
    }
    const fs::path sounds = argv[1];
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 20.0;
    const int takes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (!fs::exists(kGMRockKit / kKitFileName)) {
        std::printf("GMRockKit is not installed (apt-get install hydrogen-data)\n");
        return 1;
    }
    // A box would wait for a click; here it is a line.
    platform::InstallWindowServices(
        {.messageBox = [](platform::Dialog*, const std::string& text, const std::string&) { std::printf("  [box] %s\n", text.c_str()); }});

    const BeatDocument kitDocument = DocumentOf(sounds, true);
    const BeatDocument plainDocument = DocumentOf(sounds, false);
    std::printf("loading GMRockKit onto the default beat's tracks at 48 kHz, as Start does\n");
    MeasureLoad(kitDocument);

    const BeatDocument* documents[2] = {&plainDocument, &kitDocument};
    DrumEngine engines[2];
    PlaySnapshot plays[2];
    for (int d = 0; d < 2; ++d) {
        if (!MakeOfflineEngine(engines[d], kOutputRate))
            return 1;
        const Loaded loaded = LoadTracks(engines[d], documents[d]->beat);
        if (loaded.failed) {
            std::printf("  cannot load the sounds\n");
            return 1;
        }
        ApplyGains(engines[d], documents[d]->beat);
        plays[d] = SnapshotOf(*documents[d], {.beatsPerMinute = kBeatsPerMinute, .stepsPerBeat = kStepsPerBeat});
        plays[d].kits = loaded.kits;
    }
    std::printf("mixer, offline at 48 kHz in blocks of %d frames, every track on every step at %d BPM 1/16, velocities "
                "20, 60, 90, 127 in turn, %.0f s a take, %d takes of each, taken in turn\n",
                kBlockFrames, kBeatsPerMinute, seconds, takes);
    std::vector<double> mixing[2];
    std::vector<double> notes[2];
    long triggered[2] = {};
    std::int64_t rendered[2] = {};
    for (int i = 0; i < takes; ++i) {
        for (int d = 0; d < 2; ++d) {
            const OfflineTake take = PlayOffline(engines[d], plays[d], kOutputRate, FramesPerStep(kOutputRate, kStepsPerBeat, kBeatsPerMinute), seconds, rendered[d], kBlockFrames);
            mixing[d].push_back(take.mixing * 100);
            notes[d].push_back(take.notes * 100);
            triggered[d] = take.triggered;
        }
    }
    const char* names[2] = {" 4 default sounds", "18 GMRockKit tracks"};
    for (int d = 0; d < 2; ++d) {
        std::printf("  %s: mixing %.3f %% of a core (median; %.3f to %.3f), the notes' path %.4f %%; %ld notes a take\n",
                    names[d], Median(mixing[d]), *std::min_element(mixing[d].begin(), mixing[d].end()),
                    *std::max_element(mixing[d].begin(), mixing[d].end()), Median(notes[d]), triggered[d]);
    }
    for (auto& engine : engines) {
        for (auto& slot : engine.slots)
            DropVoice(*slot);
    }
    return 0;
}
