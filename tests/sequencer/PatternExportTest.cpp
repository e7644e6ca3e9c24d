#include "sequencer/PatternExport.h"
#include "sequencer/StepClock.h"

#include "../ClickFile.h"
#include "../FileContents.h"
#include "../LeftChannel.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <tuple>
#include <algorithm>
#include <atomic>

namespace {

namespace fs = std::filesystem;

// A one-sample click at 48 kHz, then silence.

class PatternExport : public testing::Test {
protected:
    TempFolder folder;
    Beat pattern;

    void SetUp() override
    {
        for (int track = 1; track <= kTrackCount; ++track) {
            const fs::path sound = folder.path / ("t" + std::to_string(track) + ".wav");
            WriteClick(sound, static_cast<short>(4000 * track));
            pattern.tracks[static_cast<std::size_t>(track - 1)].file = sound.string();
        }
    }
};

// Step n of the file on round(n × framesPerStep), from step 0, for every pass, fractional steps too.
TEST_F(PatternExport, OnsetsFallOnTheExactFramesOfTheGrid)
{
    pattern.tempo = 119;
    pattern.patterns[0].length = 16;
    pattern.resolution = 1; // 1/16: 6050.42 frames a step
    pattern.patterns[0].tracks[0].steps[0] = true;
    pattern.patterns[0].tracks[1].steps[5] = true;
    pattern.patterns[0].tracks[2].steps[15] = true;
    ASSERT_EQ(ExportPattern(pattern, folder.path / "out.wav", 3), "");
    int rate = 0;
    const auto left = LeftChannel(folder.path / "out.wav", &rate);
    ASSERT_EQ(rate, 48000);
    const double framesPerStep = FramesPerStep(48000, 4, 119);
    std::vector<std::pair<std::size_t, int>> expected; // (frame, track)
    for (int pass = 0; pass < 3; ++pass) {
        for (const auto& [step, track] : {std::pair{0, 1}, {5, 2}, {15, 3}})
            expected.emplace_back(static_cast<std::size_t>(std::llround((pass * 16 + step) * framesPerStep)), track);
    }
    std::vector<std::pair<std::size_t, int>> heard;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] != 0.0f)
            heard.emplace_back(i, static_cast<int>(std::lround(left[i] * 32768 / 4000)));
    }
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(left.size(), static_cast<std::size_t>(std::llround(48 * framesPerStep))) << "three passes long";
}

// A file with a song exports the song: its step g on round((g + swing's shift) × framesPerStep), the
// shift by each step's place in its own pattern, row after row and pass after pass; one pattern of it
// exports alone as a file of one pattern.
TEST_F(PatternExport, ASongExportsItsRowsAndOnePatternExportsAlone)
{
    pattern.feel.swing = 60;
    pattern.patterns[0].length = 3;
    pattern.patterns[0].tracks[0].steps[0] = true;
    PatternCells second{.length = 5};
    second.tracks[1].steps[0] = second.tracks[1].steps[3] = true;
    pattern.patterns.push_back(second);
    pattern.song = {{.pattern = 1, .repeats = 2}, {.pattern = 0, .repeats = 1}};
    const double framesPerStep = FramesPerStep(48000, 4, 120);
    auto onsets = [&](const fs::path& file) {
        int rate = 0;
        std::vector<std::pair<std::size_t, int>> heard; // (frame, track)
        const auto left = LeftChannel(file, &rate);
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (left[i] != 0.0f)
                heard.emplace_back(i, static_cast<int>(std::lround(left[i] * 32768 / 4000)));
        }
        return heard;
    };
    auto at = [&](double step) { return static_cast<std::size_t>(std::llround(step * framesPerStep)); };

    ASSERT_EQ(ExportPattern(pattern, folder.path / "song.wav", 2), "");
    std::vector<std::pair<std::size_t, int>> expected;
    for (int loop = 0; loop < 2; ++loop) {
        const double top = loop * 13.0; // a pass of the song: 5 + 5 + 3 steps
        for (const double row : {0.0, 5.0})
            expected.insert(expected.end(), {{at(top + row), 2}, {at(top + row + 3.2), 2}});
        expected.emplace_back(at(top + 10), 1);
    }
    EXPECT_EQ(onsets(folder.path / "song.wav"), expected);

    ASSERT_EQ(ExportPattern(BeatAlone(pattern, 1), folder.path / "alone.wav", 2), "");
    EXPECT_EQ(onsets(folder.path / "alone.wav"),
              (std::vector<std::pair<std::size_t, int>>{{at(0), 2}, {at(3.2), 2}, {at(5), 2}, {at(8.2), 2}}));
}

// Swing, accents and the mix reach the file: odd steps on round((n + swing / 50 - 1) × framesPerStep), the
// accented step louder by its amount, the panned track in its channel alone, the muted one silent.
TEST_F(PatternExport, TheFeelAndTheMixAreInTheFile)
{
    pattern.patterns[0].length = 16;
    pattern.patterns[0].tracks[0].steps.fill(true);
    pattern.patterns[0].tracks[1].steps.fill(true);
    pattern.tracks[0].mix.pan = -100;
    pattern.tracks[1].mix.mute = true;
    pattern.feel.swing = 60;
    pattern.patterns[0].accent[3] = true;
    pattern.feel.accentDb = 6;
    ASSERT_EQ(ExportPattern(pattern, folder.path / "out.wav", 2), "");
    SF_INFO info{};
    SNDFILE* file = sf_open((folder.path / "out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> frames(static_cast<std::size_t>(info.frames * 2));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);

    const double framesPerStep = FramesPerStep(48000, 4, 120);
    std::vector<std::tuple<std::size_t, long, long>> expected, heard; // frame, left, right (16-bit)
    for (int n = 0; n < 32; ++n) {
        const double shift = n % 2 != 0 ? 0.2 : 0.0;
        const double level = 4000 * std::numbers::sqrt2 * (n % 16 == 3 ? 1.9952623 : 1.0);
        expected.emplace_back(static_cast<std::size_t>(std::llround((n + shift) * framesPerStep)), std::lround(level), 0);
    }
    for (std::size_t i = 0; i < frames.size() / 2; ++i) {
        if (frames[2 * i] != 0.0f || frames[2 * i + 1] != 0.0f)
            heard.emplace_back(i, std::lround(frames[2 * i] * 32768), std::lround(frames[2 * i + 1] * 32768));
    }
    EXPECT_EQ(heard, expected);
}

// The loudest case: four full-scale clicks on every step, each track at +6 dB, every step accented by
// +12 dB. The bus holds the sum at or below full scale, and no sample wraps to the other sign.
TEST_F(PatternExport, TheMixBusNeverWrapsNorPassesFullScale)
{
    for (int track = 1; track <= kTrackCount; ++track) {
        const fs::path sound = folder.path / ("loud" + std::to_string(track) + ".wav");
        WriteClick(sound, 32767);
        pattern.tracks[static_cast<std::size_t>(track - 1)].file = sound.string();
        pattern.tracks[static_cast<std::size_t>(track - 1)].mix = {.levelDb = 6.0};
        pattern.patterns[0].tracks[static_cast<std::size_t>(track - 1)].steps.fill(true);
    }
    pattern.patterns[0].accent.fill(true);
    pattern.feel.accentDb = 12;
    ASSERT_EQ(ExportPattern(pattern, folder.path / "loud.wav", 1), "");
    int rate = 0;
    const auto left = LeftChannel(folder.path / "loud.wav", &rate);
    int onsets = 0;
    for (const float sample : left) {
        EXPECT_GE(sample, 0.0f) << "a sample wrapped";
        EXPECT_LE(sample, 1.0f);
        onsets += sample > 0.99f ? 1 : 0;
    }
    EXPECT_EQ(onsets, 16) << "each step's sum is held just under full scale";
}

TEST_F(PatternExport, TheSamePatternGivesTheSameBytes)
{
    pattern.patterns[0].tracks[0].steps = {true, false, true, false, true};
    for (const char* name : {"a.wav", "b.wav", "a.flac", "b.flac"})
        ASSERT_EQ(ExportPattern(pattern, folder.path / name, 2), "") << name;
    EXPECT_EQ(Contents(folder.path / "a.wav"), Contents(folder.path / "b.wav"));
    EXPECT_EQ(Contents(folder.path / "a.flac"), Contents(folder.path / "b.flac"));
    EXPECT_NE(Contents(folder.path / "a.flac"), Contents(folder.path / "a.wav"));
    int rate = 0;
    EXPECT_EQ(LeftChannel(folder.path / "a.flac", &rate), LeftChannel(folder.path / "a.wav", &rate));
}

TEST_F(PatternExport, FailuresSayWhatFailedAndWriteNothing)
{
    const struct {
        const char* name;
        std::function<void(Beat&)> change;
        fs::path output; // relative to the folder
        const char* reason;
    } cases[] = {
        {"zero length", [](Beat& p) { p.patterns[0].length = 0; }, "out.wav", "I refuse to play with 0 beats per pattern."},
        {"zero tempo", [](Beat& p) { p.tempo = 0; }, "out.wav", "I refuse to play with 0 beats per minute."},
        {"a sounding track that cannot load",
         [&](Beat& p) {
             p.tracks[2].file = (folder.path / "missing.wav").string();
             p.patterns[0].tracks[2].steps[3] = true;
         },
         "out.wav", "track 3: cannot load"},
        {"a folder that is not there", [](Beat&) {}, "no/such/folder/out.wav", "cannot write"},
        {"an unknown extension", [](Beat&) {}, "out.mp3", "must end in .wav, .flac or .mid"},
        {"a wrapped tempo", [](Beat& p) { p.tempo = 536'870'912; p.resolution = 0; }, "out.wav", "no steps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Beat changed = pattern;
        c.change(changed);
        const std::string failure = ExportPattern(changed, folder.path / c.output, 1);
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_FALSE(fs::exists(folder.path / c.output));
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path))
        ++entries;
    EXPECT_EQ(entries, kTrackCount) << "no temporary file left behind";
}

// Writes a mono 48 kHz sound of tones (level 8000) and silences, each given in frames: tone, silence, ...
void WriteTones(const fs::path& path, std::initializer_list<int> runs)
{
    std::vector<short> samples;
    bool tone = true;
    for (const int frames : runs) {
        samples.insert(samples.end(), static_cast<std::size_t>(frames), static_cast<short>(tone ? 8000 : 0));
        tone = !tone;
    }
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// The tail rings every sound to its own end, silences inside it included, and the file ends with the
// last sound. Step 15 of one pass at 120 BPM 1/16 is frame 90 000.
TEST_F(PatternExport, TheTailRingsEverySoundToItsOwnEnd)
{
    WriteTones(folder.path / "gapped.wav", {4800, 72000, 4800});   // a tone, 1.5 s of silence, a tone
    WriteTones(folder.path / "late.wav", {0, 57600, 4800});        // 1.2 s of silence, then a tone
    pattern.tracks[0].file = (folder.path / "gapped.wav").string();
    pattern.patterns[0].tracks[0].steps[15] = true;
    pattern.tracks[1].file = (folder.path / "late.wav").string();
    pattern.patterns[0].tracks[1].steps[15] = true;
    ASSERT_EQ(ExportPattern(pattern, folder.path / "tail.wav", 1), "");
    int rate = 0;
    const auto left = LeftChannel(folder.path / "tail.wav", &rate);
    ASSERT_EQ(left.size(), 90000u + 4800 + 72000 + 4800) << "the file ends with the last tone";
    const float tone = 8000 / 32768.0f;
    EXPECT_FLOAT_EQ(left[90000], tone);
    EXPECT_FLOAT_EQ(left[90000 + 4800 + 1000], 0.0f);
    EXPECT_FLOAT_EQ(left[90000 + 57600], tone) << "the late sound's onset";
    EXPECT_FLOAT_EQ(left[90000 + 4800 + 72000], tone) << "the second tone after the long silence";
    EXPECT_FLOAT_EQ(left.back(), tone);
}

// A sound longer than a step on every step: each note cuts the one before it on its frame, fading it
// out over the 2 ms before, and the last one rings to its end.
TEST_F(PatternExport, ALongSoundOnEveryStepIsCutByTheNext)
{
    WriteTones(folder.path / "long.wav", {24000}); // half a second: four steps at 120 BPM 1/16
    pattern.tracks[0].file = (folder.path / "long.wav").string();
    pattern.patterns[0].tracks[0].steps.fill(true);
    ASSERT_EQ(ExportPattern(pattern, folder.path / "long-out.wav", 1), "");
    int rate = 0;
    const auto left = LeftChannel(folder.path / "long-out.wav", &rate);
    ASSERT_EQ(left.size(), 15u * 6000 + 24000) << "the last note rings to its end, none waits behind another";
    const float tone = 8000 / 32768.0f;
    for (std::size_t step = 1; step < 16; ++step) {
        EXPECT_FLOAT_EQ(left[step * 6000], tone) << "step " << step << " starts whole on its frame";
        EXPECT_LT(left[step * 6000 - 1], tone / 90) << "the note before it has faded out by then";
        EXPECT_FLOAT_EQ(left[step * 6000 - 97], tone) << "and was whole until 2 ms before";
    }
}

// The last step's later hits belong to the export though they fall after its pass: every hit of a roll
// and a late nudge on the last step is in the file, in a pattern, in a song's last row and after the
// last of several passes. At 120 BPM 1/16 a step is 6000 frames.
TEST_F(PatternExport, TheLastStepsRollAndNudgeAreInTheFile)
{
    const struct {
        const char* name;
        std::function<void(Beat&)> change;
        int loops;
        std::size_t passFrames;
        std::vector<std::size_t> onsets; // of track 1, after the last pass's start
    } cases[] = {
        {"a roll of four", [](Beat& p) { p.patterns[0].tracks[0].values[15].ratchet = 4; }, 1, 96000, {90000, 91500, 93000, 94500}},
        {"a late nudge", [](Beat& p) { p.patterns[0].tracks[0].values[15].nudge = 40; }, 1, 96000, {92400}},
        {"a late nudge after the last of three passes", [](Beat& p) { p.patterns[0].tracks[0].values[15].nudge = 40; }, 3, 96000, {92400}},
        {"a nudged roll past the pass's end", [](Beat& p) { p.patterns[0].tracks[0].values[15] = {.nudge = 50, .ratchet = 2}; }, 1, 96000,
         {93000, 96000}},
        {"a song's last row",
         [](Beat& p) {
             PatternCells second{.length = 4};
             second.tracks[0].steps[3] = true;
             second.tracks[0].values[3].ratchet = 3;
             p.patterns.push_back(second);
             p.song = {{.pattern = 0, .repeats = 1}, {.pattern = 1, .repeats = 2}};
         },
         1, 144000, {90000, 114000, 116000, 118000, 138000, 140000, 142000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Beat changed = pattern;
        changed.patterns[0].tracks[0].steps[15] = true;
        c.change(changed);
        const fs::path out = folder.path / "last.wav";
        ASSERT_EQ(ExportPattern(changed, out, c.loops), "");
        int rate = 0;
        const auto left = LeftChannel(out, &rate);
        const std::size_t lastPass = static_cast<std::size_t>(c.loops - 1) * c.passFrames;
        std::vector<std::size_t> heard;
        for (std::size_t i = lastPass; i < left.size(); ++i) {
            if (left[i] != 0.0f)
                heard.push_back(i - lastPass);
        }
        EXPECT_EQ(heard, c.onsets);
        EXPECT_EQ(left.size(), lastPass + std::max(c.passFrames, c.onsets.back() + 1))
            << "as long as the passes, or to the last click";
    }
}

// Steps of a few frames each sound on their own frames, every one cutting the last; steps shorter than a
// frame sound one a frame, the rest passed over. However many notes a tempo puts a lead ahead of the mix.
TEST_F(PatternExport, AnAbsurdTempoPlaysEveryStepOnItsFrameAndAtMostOneAFrame)
{
    const struct {
        std::int32_t tempo;
        int resolution;
    } cases[] = {{100'000, 1}, {100'000, 0}, {10'000'000, 0}}; // 7.2 and 3.6 frames a step, 27.8 steps a frame
    pattern.patterns[0].length = 16;
    pattern.patterns[0].tracks[0].steps.fill(true);
    for (const auto& c : cases) {
        const double framesPerStep = FramesPerStep(48000, kResolutions[c.resolution].stepsPerBeat, c.tempo);
        SCOPED_TRACE(testing::Message() << framesPerStep << " frames a step");
        pattern.tempo = c.tempo;
        pattern.resolution = c.resolution;
        constexpr int kLoops = 1000;
        ASSERT_EQ(ExportPattern(pattern, folder.path / "fast.wav", kLoops), "");
        int rate = 0;
        const auto left = LeftChannel(folder.path / "fast.wav", &rate);
        std::vector<std::size_t> expected;
        for (std::int64_t step = 0; step < 16 * kLoops; ++step) {
            const auto frame = static_cast<std::size_t>(std::llround(static_cast<double>(step) * framesPerStep));
            if (expected.empty() || expected.back() != frame)
                expected.push_back(frame);
        }
        std::vector<std::size_t> onsets;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (left[i] != 0.0f) {
                onsets.push_back(i);
                ASSERT_FLOAT_EQ(left[i], 4000 / 32768.0f) << "a whole click on frame " << i;
            }
        }
        const auto differ = std::mismatch(onsets.begin(), onsets.end(), expected.begin(), expected.end());
        EXPECT_TRUE(differ.first == onsets.end() && differ.second == expected.end())
            << onsets.size() << " onsets for " << expected.size() << " frames; onset "
            << (differ.first - onsets.begin()) << " on frame " << (differ.first == onsets.end() ? -1 : static_cast<long>(*differ.first))
            << " where frame " << (differ.second == expected.end() ? -1 : static_cast<long>(*differ.second)) << " was due";
    }
}

// An empty sound is a sound: its notes are silence, and the other tracks play.
TEST_F(PatternExport, AnEmptySoundExportsAsSilence)
{
    WriteTones(folder.path / "empty.wav", {});
    pattern.tracks[0].file = (folder.path / "empty.wav").string();
    pattern.patterns[0].tracks[0].steps.fill(true);
    pattern.patterns[0].tracks[1].steps[1] = true;
    ASSERT_EQ(ExportPattern(pattern, folder.path / "out.wav", 1), "");
    int rate = 0;
    const auto left = LeftChannel(folder.path / "out.wav", &rate);
    ASSERT_EQ(left.size(), 16u * 6000) << "the pass lasts to its end";
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(left[i], i == 6000 ? 8000 / 32768.0f : 0.0f) << "frame " << i;
}

// Progress goes from 0 to 1; a cancelled export writes nothing and leaves no temporary file.
TEST_F(PatternExport, ProgressIsReportedAndACancelLeavesNothing)
{
    pattern.patterns[0].tracks[0].steps[0] = true;
    std::vector<double> reported;
    ASSERT_EQ(ExportPattern(pattern, folder.path / "done.wav", 2, {.progressed = [&](double f) { reported.push_back(f); }}), "");
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), 1.0);

    std::atomic<bool> cancelled = true;
    std::ofstream(folder.path / "old.wav") << "the old file";
    EXPECT_EQ(ExportPattern(pattern, folder.path / "old.wav", 2, {.cancelled = &cancelled}), kExportCancelled);
    EXPECT_EQ(Contents(folder.path / "old.wav"), "the old file");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path))
        ++entries;
    EXPECT_EQ(entries, kTrackCount + 2) << "the sounds, done.wav and old.wav: no temporary file";
}

// Only the tracks that play are loaded: an empty or missing file on a silent track fails nothing.
TEST_F(PatternExport, TracksThatNeverSoundNeedNoFile)
{
    pattern.patterns[0].length = 4;
    pattern.patterns[0].tracks[0].steps[0] = true;
    pattern.tracks[1].file = "";
    pattern.tracks[2].file = (folder.path / "missing.wav").string();
    pattern.patterns[0].tracks[2].steps[4] = true; // past the pattern's end: never played
    EXPECT_EQ(ExportPattern(pattern, folder.path / "out.wav", 1), "");
    int rate = 0;
    EXPECT_FALSE(LeftChannel(folder.path / "out.wav", &rate).empty());
}

} // namespace
