#include "sequencer/StemExport.h"

#include "platform/FileSetReplacement.h"

#include "SystemKits.h"

#include "../FileContents.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <set>

namespace {

namespace fs = std::filesystem;

// A 48 kHz mono tone of `seconds`, decaying, its peak at `peak` of full scale.
void WriteTone(const fs::path& path, double hertz, double seconds, double peak)
{
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 48000;
        samples[i] = static_cast<float>(peak * std::exp(-3 * t / seconds) * std::sin(2 * std::numbers::pi * hertz * t));
    }
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

struct SoundFile {
    int rate = 0;
    int channels = 0;
    std::vector<short> samples; // interleaved, exactly as stored
    std::size_t frames() const { return channels == 0 ? 0 : samples.size() / static_cast<std::size_t>(channels); }
};

SoundFile Read(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    SoundFile sound{.rate = info.samplerate, .channels = info.channels,
                    .samples = std::vector<short>(static_cast<std::size_t>(info.frames * info.channels))};
    sf_readf_short(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class StemExport : public testing::Test {
protected:
    TempFolder folder;
    Beat beat;

    // Four tracks, panned, one at -6 dB, the two hi-hats a choke pair whose open one rings into the closed
    // one's notes, with swing and the humanize; loud enough to matter, below the bus's knee.
    void SetUp() override
    {
        beat.tempo = 120;
        beat.feel.swing = 58;
        beat.humanize = {.timingMs = 3, .velocityPercent = 20};
        beat.seed = 7;
        const struct {
            const char* name;
            double hertz, seconds, peak;
            TrackMix mix;
            std::vector<int> steps;
        } tracks[] = {
            {"Kick", 60, 0.25, 0.2, {}, {0, 8}},
            {"Snare drum", 210, 0.2, 0.2, {.levelDb = -6.0, .pan = -60}, {4, 12}},
            {"Hat (closed)", 5000, 0.05, 0.12, {.pan = 40, .choke = 1}, {2, 6, 10, 14}},
            {"Hat/open", 4000, 0.6, 0.12, {.pan = 40, .choke = 1}, {0, 8, 12, 15}},
        };
        for (std::size_t t = 0; t < std::size(tracks); ++t) {
            const fs::path sound = folder.path / ("sound" + std::to_string(t + 1) + ".wav");
            WriteTone(sound, tracks[t].hertz, tracks[t].seconds, tracks[t].peak);
            BeatTrack& track = beat.tracks[t];
            track.file = sound.string();
            track.name = tracks[t].name;
            track.mix = tracks[t].mix;
            for (const int step : tracks[t].steps)
                beat.patterns[0].tracks[t].steps[static_cast<std::size_t>(step)] = true;
        }
    }
};

const std::vector<std::string> kStemNames{"out-01-Kick.wav", "out-02-Snare_drum.wav", "out-03-Hat__closed_.wav",
                                          "out-04-Hat_open.wav"};

// Below the knee the mix is the plain sum of the tracks' voices, so the stems add up to it, each off by
// its rounding to 16 bits at most; each lasts as long as the mix, and the mix is the one Ctrl+E writes
// without stems.
TEST_F(StemExport, TheStemsSumToTheMixSampleForSample)
{
    ASSERT_EQ(ExportStems(beat, folder.path / "out.wav", 2), "");
    std::set<std::string> expected{"out.wav", "sound1.wav", "sound2.wav", "sound3.wav", "sound4.wav"};
    expected.insert(kStemNames.begin(), kStemNames.end());
    EXPECT_EQ(Names(folder.path), expected) << "the stems beside the mix, and no temporary file";

    const SoundFile mix = Read(folder.path / "out.wav");
    ASSERT_EQ(mix.channels, 2);
    ASSERT_GT(mix.frames(), 2u * 16 * 6000) << "two passes and the tail";
    std::vector<int> sum(mix.samples.size());
    for (const std::string& name : kStemNames) {
        SCOPED_TRACE(name);
        const SoundFile stem = Read(folder.path / name);
        ASSERT_EQ(stem.rate, 48000);
        ASSERT_EQ(stem.channels, 2);
        ASSERT_EQ(stem.frames(), mix.frames()) << "padded to the mix's length";
        short peak = 0;
        for (std::size_t i = 0; i < sum.size(); ++i) {
            sum[i] += stem.samples[i];
            peak = std::max<short>(peak, static_cast<short>(std::abs(stem.samples[i])));
        }
        EXPECT_GT(peak, 1000) << "the track is heard in its stem";
    }
    int worst = 0;
    short loudest = 0;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        worst = std::max(worst, std::abs(sum[i] - mix.samples[i]));
        loudest = std::max<short>(loudest, static_cast<short>(std::abs(mix.samples[i])));
    }
    EXPECT_LE(worst, static_cast<int>(kStemNames.size())) << "one LSB a stem at most";
    EXPECT_LT(loudest, 29000) << "the fixture stays below the knee";

    ASSERT_EQ(ExportPattern(beat, folder.path / "plain.wav", 2), "");
    EXPECT_EQ(Contents(folder.path / "plain.wav"), Contents(folder.path / "out.wav"));
}

// Tracks that play a kit's instruments, each hit the layer its velocity chooses, add up to their mix
// the same way, and each stem is named by its instrument.
TEST_F(StemExport, AKitsInstrumentsSumToTheMixToo)
{
    READ_SYSTEM_KIT(kit, "GMRockKit");
    const char* instruments[] = {"Kick", "Snare", "Hat Closed", "Tom 1"};
    for (std::size_t t = 0; t < std::size(instruments); ++t) {
        BeatTrack& track = beat.tracks[t];
        track = {.kit = kit.folder.string(), .instrument = instruments[t], .mix = {.levelDb = -12.0, .pan = 30 * (static_cast<int>(t) - 1)}};
        beat.patterns[0].tracks[t] = {};
        for (int step = 0; step < kStepsPerRow; step += 2 + static_cast<int>(t)) {
            beat.patterns[0].tracks[t].steps[static_cast<std::size_t>(step)] = true;
            beat.patterns[0].tracks[t].values[static_cast<std::size_t>(step)].velocity = static_cast<std::uint8_t>(30 + 6 * step);
        }
    }
    ASSERT_EQ(ExportStems(beat, folder.path / "kit.wav", 1), "");
    const SoundFile mix = Read(folder.path / "kit.wav");
    std::vector<int> sum(mix.samples.size());
    for (const char* name : {"kit-01-Kick.wav", "kit-02-Snare.wav", "kit-03-Hat_Closed.wav", "kit-04-Tom_1.wav"}) {
        const SoundFile stem = Read(folder.path / name);
        ASSERT_EQ(stem.samples.size(), mix.samples.size()) << name;
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += stem.samples[i];
    }
    int worst = 0;
    for (std::size_t i = 0; i < sum.size(); ++i)
        worst = std::max(worst, std::abs(sum[i] - mix.samples[i]));
    EXPECT_LE(worst, 4);
    EXPECT_GT(*std::max_element(mix.samples.begin(), mix.samples.end()), 1000) << "the kit is heard";
}

// A stem is its track as the mix has it: the same as the mix with that track soloed, where the other
// tracks still play unheard (so the closed hi-hat still cuts the open one), then silence to the mix's end.
TEST_F(StemExport, AStemIsItsTrackSoloedInTheMix)
{
    ASSERT_EQ(ExportStems(beat, folder.path / "out.wav", 2), "");
    for (const int track : {2, 4}) {
        SCOPED_TRACE(track);
        Beat soloed = beat;
        soloed.tracks[static_cast<std::size_t>(track - 1)].mix.solo = true;
        ASSERT_EQ(ExportPattern(soloed, folder.path / "solo.wav", 2), "");
        const SoundFile solo = Read(folder.path / "solo.wav");
        const SoundFile stem = Read(folder.path / kStemNames[static_cast<std::size_t>(track - 1)]);
        ASSERT_LE(solo.samples.size(), stem.samples.size());
        EXPECT_TRUE(std::equal(solo.samples.begin(), solo.samples.end(), stem.samples.begin()));
        EXPECT_TRUE(std::all_of(stem.samples.begin() + static_cast<std::ptrdiff_t>(solo.samples.size()), stem.samples.end(),
                                [](short sample) { return sample == 0; }));
    }
}

// Only a track heard in the export has a stem: one that never sounds, is muted, is left out by another's
// solo, is at level off, or was added without a sound has none.
TEST_F(StemExport, OnlyTracksHeardInTheExportHaveStems)
{
    beat.tracks.push_back({.name = "no sound yet"});
    for (auto& pattern : beat.patterns)
        pattern.tracks.resize(beat.tracks.size());
    beat.patterns[0].tracks[4].steps[0] = true;
    const struct {
        const char* what;
        std::function<void(Beat&)> change;
        std::vector<int> tracks;
    } cases[] = {
        {"as it is", [](Beat&) {}, {1, 2, 3, 4}},
        {"a muted track", [](Beat& b) { b.tracks[1].mix.mute = true; }, {1, 3, 4}},
        {"a level off", [](Beat& b) { b.tracks[0].mix.levelDb.reset(); }, {2, 3, 4}},
        {"a solo", [](Beat& b) { b.tracks[2].mix.solo = true; }, {3}},
        {"a soloed muted track", [](Beat& b) { b.tracks[2].mix.solo = b.tracks[2].mix.mute = true; }, {}},
        {"a track with no step", [](Beat& b) { b.patterns[0].tracks[3].steps = {}; }, {1, 2, 3}},
        {"hard left", [](Beat& b) { b.tracks[0].mix.pan = -kMaxPan; }, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Beat changed = beat;
        c.change(changed);
        std::vector<int> tracks;
        for (const Stem& stem : StemsOf(changed, folder.path / "out.wav"))
            tracks.push_back(stem.track);
        EXPECT_EQ(tracks, c.tracks);
    }

    // Exported, a muted track leaves no file, and the others their stems.
    beat.tracks[1].mix.mute = true;
    ASSERT_EQ(ExportStems(beat, folder.path / "out.flac", 1), "");
    EXPECT_TRUE(fs::exists(folder.path / "out-01-Kick.flac"));
    EXPECT_FALSE(fs::exists(folder.path / "out-02-Snare_drum.flac"));
    EXPECT_FALSE(fs::exists(folder.path / "out-05-no_sound_yet.flac"));
    EXPECT_EQ(Read(folder.path / "out-04-Hat_open.flac").frames(), Read(folder.path / "out.flac").frames());
}

TEST(StemNames, ATrackNameBecomesAFileSafeName)
{
    const struct {
        std::string name, safe;
    } cases[] = {
        {"kick", "kick"},
        {"Kick-2_b.v1", "Kick-2_b.v1"},
        {"Crash Cymbal 1", "Crash_Cymbal_1"},
        {"a/b\\c:d", "a_b_c_d"},
        {"Große Trommel", "Gro_e_Trommel"}, // one character, one '_'
        {"..hidden", "_.hidden"},
        {"", "track"},
        {std::string(300, 'x'), std::string(kMaxStemNameBytes, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSafeName(c.name), c.safe) << c.name;
    const std::vector<Stem> stems = StemsOf([] {
        Beat beat;
        beat.tracks[1].file = "/sounds/snare.wav";
        beat.patterns[0].tracks[1].steps[0] = true;
        return beat;
    }(), "/out/Take 1.FLAC");
    ASSERT_EQ(stems.size(), 1u);
    EXPECT_EQ(stems[0].file, "/out/Take 1-02-snare.FLAC") << "the sound's name, and the output's own extension";
}

// The set is written whole or not at all: a stem that cannot be written, or a cancel in the middle of
// the stems, leaves the old mix as it was and no stem, nor any temporary file.
TEST_F(StemExport, AFailureOrACancelPartWayWritesNothing)
{
    Write(folder.path / "out.wav", "the old mix");
    Write(folder.path / kStemNames[0], "the old kick");
    fs::create_directory(folder.path / kStemNames[2]);
    const std::set<std::string> before = Names(folder.path);
    const std::string failure = ExportStems(beat, folder.path / "out.wav", 1);
    EXPECT_NE(failure.find(kStemNames[2]), std::string::npos) << failure;
    EXPECT_EQ(Names(folder.path), before);
    EXPECT_EQ(Contents(folder.path / "out.wav"), "the old mix");
    EXPECT_EQ(Contents(folder.path / kStemNames[0]), "the old kick");

    fs::remove(folder.path / kStemNames[2]);
    const std::set<std::string> beforeCancel = Names(folder.path);
    std::atomic<bool> cancelled = false;
    double last = 0;
    bool backwards = false;
    const ExportControl control{.progressed = [&](double done) {
                                    backwards = backwards || done < last;
                                    last = done;
                                    cancelled = cancelled || done > 0.7; // in the fourth of five takes
                                },
                                .cancelled = &cancelled};
    EXPECT_EQ(ExportStems(beat, folder.path / "out.wav", 1, control), kExportCancelled);
    EXPECT_FALSE(backwards) << "the progress runs once over the whole set";
    EXPECT_EQ(Names(folder.path), beforeCancel);
    EXPECT_EQ(Contents(folder.path / "out.wav"), "the old mix");
}

// Committing a set: when one file cannot take its place, those already committed get their old
// versions back, and a file that did not exist before is gone again.
TEST(FileSetReplacement, AFailedCommitGivesEveryFileItsOldVersionBack)
{
    TempFolder folder;
    Write(folder.path / "a", "old a");
    Write(folder.path / "c", "old c");
    auto writeSet = [&](const std::vector<std::string>& names) {
        std::vector<std::unique_ptr<platform::FileReplacement>> files;
        for (const std::string& name : names) {
            files.push_back(std::make_unique<platform::FileReplacement>());
            EXPECT_TRUE(files.back()->open(folder.path / name)) << files.back()->error();
            EXPECT_TRUE(files.back()->write(("new " + name).data(), 4 + name.size()));
        }
        return files;
    };
    {
        const auto files = writeSet({"a", "b", "c", "d"});
        fs::create_directory(folder.path / "d"); // taken by a folder after the check
        std::string error;
        EXPECT_FALSE(platform::CommitTogether(files, error));
        EXPECT_NE(error.find("cannot write " + (folder.path / "d").string()), std::string::npos) << error;
    }
    EXPECT_EQ(Names(folder.path), (std::set<std::string>{"a", "c", "d"})) << "no b, no old copy, no temporary file";
    EXPECT_EQ(Contents(folder.path / "a"), "old a");
    EXPECT_EQ(Contents(folder.path / "c"), "old c");

    fs::remove(folder.path / "d");
    {
        const auto files = writeSet({"a", "b", "c"});
        std::string error;
        EXPECT_TRUE(platform::CommitTogether(files, error)) << error;
    }
    EXPECT_EQ(Names(folder.path), (std::set<std::string>{"a", "b", "c"}));
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(Contents(folder.path / name), std::string("new ") + name);
}

// What another program makes of a stem: sox's own reading of its rate, channels and length.
TEST_F(StemExport, SoxReadsAStemAsLongAsTheMix)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    ASSERT_EQ(ExportStems(beat, folder.path / "out.wav", 1), "");
    auto soxInfo = [](const fs::path& file, const char* option) {
        const std::string command = "sox --i " + std::string(option) + " '" + file.string() + "'";
        std::string answer;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, pipe) != nullptr)
                answer += line;
            ::pclose(pipe);
        }
        return answer;
    };
    const fs::path stem = folder.path / kStemNames[3];
    EXPECT_EQ(soxInfo(stem, "-r"), "48000\n");
    EXPECT_EQ(soxInfo(stem, "-c"), "2\n");
    EXPECT_EQ(soxInfo(stem, "-s"), std::to_string(Read(folder.path / "out.wav").frames()) + "\n");
}

} // namespace
