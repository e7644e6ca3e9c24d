// Beats of many tracks, made with the document's own edits and rendered by the export: every track of
// thirty-two sounds on its own frame, a track of its own length plays its step p mod that length, and a
// track added without a sound is silent without failing the export.
#include "sequencer/BeatDocument.h"
#include "sequencer/PatternExport.h"
#include "sequencer/StepClock.h"

#include "../ClickFile.h"
#include "../LeftChannel.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Onsets = std::vector<std::pair<std::int64_t, int>>; // (frame, level in units)

// Where the export's left channel sounds, each level counted in `unit`s of 16-bit sample.
Onsets OnsetsOf(const fs::path& file, int unit)
{
    int rate = 0;
    const std::vector<float> left = LeftChannel(file, &rate);
    EXPECT_EQ(rate, kExportRate);
    Onsets heard;
    for (std::size_t frame = 0; frame < left.size(); ++frame) {
        if (left[frame] != 0.0f)
            heard.emplace_back(static_cast<std::int64_t>(frame), static_cast<int>(std::lround(left[frame] * 32768 / unit)));
    }
    return heard;
}

// A document of `tracks` tracks, each with a click of its own level (`unit` × `levelOf(track)`), no
// step checked.
template <class LevelOf>
BeatDocument ClickKit(const TempFolder& folder, int tracks, int unit, LevelOf levelOf)
{
    BeatDocument document = NewDocument();
    SetCell(document, 1, 0, false);
    while (TrackCount(document.beat) < tracks)
        EXPECT_TRUE(AddTrack(document));
    for (int track = 1; track <= tracks; ++track) {
        const std::string file = folder / ("track" + std::to_string(track) + ".wav");
        WriteClick(file, static_cast<short>(unit * levelOf(track)));
        SetTrackFile(document, track, file);
    }
    return document;
}

// Thirty-two tracks, each on its own step: tracks 1 to 16 on steps 0 to 15 of the first pattern, 17 to
// 32 on those of the second, the song playing one then the other. Track t sounds alone on step t - 1 of
// each pass, on round(n × framesPerStep) of a grid of fractional frames.
TEST(ThirtyTwoTracks, EveryTrackSoundsOnItsOwnFrame)
{
    TempFolder folder;
    constexpr int kUnit = 900; // track 32's click is 28800
    BeatDocument document = ClickKit(folder, kMaxTracks, kUnit, [](int track) { return track; });
    SetTempoText(document, "119");
    SetResolution(document, 0); // 1/32: 3025.2 frames a step
    ASSERT_TRUE(AddPattern(document));
    for (int track = 1; track <= kMaxTracks; ++track) {
        ShowPattern(document, (track - 1) / kStepsPerRow);
        SetCell(document, track, (track - 1) % kStepsPerRow, true);
    }
    ShowPattern(document, 0);
    document.beat.song = {{.pattern = 0}, {.pattern = 1}};
    constexpr int kLoops = 2;
    ASSERT_EQ(ExportPattern(document.beat, folder.path / "out.wav", kLoops), "");

    const double framesPerStep = FramesPerStep(kExportRate, 8, 119);
    Onsets expected;
    for (int loop = 0; loop < kLoops; ++loop) {
        for (int track = 1; track <= kMaxTracks; ++track)
            expected.emplace_back(std::llround((loop * 2 * kStepsPerRow + track - 1) * framesPerStep), track);
    }
    EXPECT_EQ(OnsetsOf(folder.path / "out.wav", kUnit), expected);
}

// At the pattern's place p, a track of length L plays its step p mod L, from place 0 again each pass;
// its steps past its length stay silent, and swing shifts a hit by its place in the pattern, not in the
// track. Each track's click is its own bit, so a frame where several sound tells which.
TEST(ThirtyTwoTracks, TracksOfTheirOwnLengthsPlayTheirStepsOnTheirFrames)
{
    struct Track {
        int length;
        std::set<int> steps; // checked, some past the length
    };
    const Track tracks[] = {{3, {0, 2, 4}}, {5, {1, 4, 9}}, {16, {7, 15}}};
    constexpr int kPasses = 4;
    constexpr int kUnit = 1000;
    for (const double swing : {50.0, 60.0}) {
        SCOPED_TRACE(testing::Message() << "swing " << swing);
        TempFolder folder;
        BeatDocument document = ClickKit(folder, 3, kUnit, [](int track) { return 1 << (track - 1); });
        document.beat.feel.swing = swing;
        for (int track = 1; track <= 3; ++track) {
            SetTrackLength(document, track, tracks[track - 1].length);
            for (const int step : tracks[track - 1].steps)
                SetCell(document, track, step, true);
        }
        ASSERT_EQ(TrackLength(ShownPattern(document), 1), 3);
        ASSERT_EQ(ExportPattern(document.beat, folder.path / "out.wav", kPasses), "");

        const double framesPerStep = FramesPerStep(kExportRate, 4, 120);
        const double shift = swing / 50 - 1; // of a step, on the pattern's odd places
        Onsets expected;
        for (int pass = 0; pass < kPasses; ++pass) {
            for (int place = 0; place < kStepsPerRow; ++place) {
                int sounding = 0;
                for (int track = 1; track <= 3; ++track) {
                    if (tracks[track - 1].steps.contains(place % tracks[track - 1].length))
                        sounding |= 1 << (track - 1);
                }
                if (sounding != 0)
                    expected.emplace_back(std::llround((pass * kStepsPerRow + place + (place % 2 != 0 ? shift : 0)) * framesPerStep),
                                          sounding);
            }
        }
        EXPECT_EQ(OnsetsOf(folder.path / "out.wav", kUnit), expected);
    }
}

// A track added after the four, with no sound, plays nothing and the export goes on; a sound that
// cannot be loaded still fails it, and tracks 1 to 4 with an empty box fail it as they always have.
TEST(ThirtyTwoTracks, AnAddedTrackWithNoSoundIsSilent)
{
    struct Case {
        int track;
        const char* file; // relative to the test's folder; "" for none
        std::string refusal; // its beginning; "" for an export that succeeds
    };
    const Case cases[] = {
        {5, "", ""},
        {kMaxTracks, "", ""},
        {1, "", "track 1: cannot load (no file)"},
        {4, "", "track 4: cannot load (no file)"},
        {5, "missing.wav", "track 5: cannot load "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "track " << c.track << ", file \"" << c.file << "\"");
        TempFolder folder;
        constexpr int kUnit = 1000;
        BeatDocument document = ClickKit(folder, std::max(c.track, kTrackCount), kUnit, [](int track) { return track; });
        SetCell(document, 2, 0, true);
        SetTrackFile(document, c.track, *c.file != '\0' ? folder / c.file : "");
        SetCell(document, c.track, 4, true);
        const std::string result = ExportPattern(document.beat, folder.path / "out.wav", 1);
        if (!c.refusal.empty()) {
            EXPECT_EQ(result.substr(0, c.refusal.size()), c.refusal) << result;
            EXPECT_FALSE(fs::exists(folder.path / "out.wav"));
            continue;
        }
        ASSERT_EQ(result, "");
        EXPECT_EQ(OnsetsOf(folder.path / "out.wav", kUnit), (Onsets{{0, 2}})) << "track 2 alone, on its frame";
    }
}

} // namespace
