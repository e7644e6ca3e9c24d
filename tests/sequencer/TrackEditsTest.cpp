// Tracks come and go as whole edits: a new one is silent and sends a note no other track sends, a removed
// one takes its steps, values and mix out of every pattern, and a track's name and length are its own.
#include "sequencer/BeatDocument.h"
#include "sequencer/BeatPlay.h"

#include <gtest/gtest.h>

namespace {

// Each test edits a fresh document, which starts with four tracks, and then reads the result from
// the beat or from the play snapshot. The edit functions count tracks from 1 while the vectors
// count from 0, so track 3 is `tracks[2]`; steps and patterns count from 0 in both.
TEST(TrackEdits, ANewTrackSendsItsDefaultNoteOrTheNextFreeOne)
{
    BeatDocument document = NewDocument();
    ASSERT_TRUE(AddTrack(document)); // track 5: 40
    SetMidiNote(document, 1, 41);     // track 6's default is taken
    ASSERT_TRUE(AddTrack(document));
    EXPECT_EQ(document.beat.tracks[4].midiNote, 40);
    EXPECT_EQ(document.beat.tracks[5].midiNote, 42 + 1) << "41 is track 1's and 42 the closed hi-hat's";
    EXPECT_EQ(document.beat.tracks[5].file, "");
    EXPECT_EQ(document.beat.tracks[5].mix, TrackMix{});
    // The patterns have to gain a row with each added track, even though only the beat's track
    // list was asked to grow.
    for (const PatternCells& pattern : document.beat.patterns)
        EXPECT_EQ(pattern.tracks.size(), 6u);
}

TEST(TrackEdits, TracksStopAtThirtyTwoAndAtOne)
{
    BeatDocument document = NewDocument();
    // The empty body relies on AddTrack returning false at the limit; that refusal is what ends
    // the loop.
    while (AddTrack(document)) {
    }
    EXPECT_EQ(TrackCount(document.beat), kMaxTracks);
    // Removing track 1 each time works because the later tracks move down, so there is a first
    // track until the last one is refused.
    while (RemoveTrack(document, 1)) {
    }
    EXPECT_EQ(TrackCount(document.beat), 1);
    EXPECT_FALSE(RemoveTrack(document, 2));
}

TEST(TrackEdits, ARemovedTrackTakesItsRowOutOfEveryPattern)
{
    BeatDocument document = NewDocument();
    ASSERT_TRUE(AddPattern(document));
    ShowPattern(document, 1);
    SetCell(document, 3, 5, true);
    SetCell(document, 2, 7, true);
    SetStepValues(document, 3, 5, {.velocity = 20});
    SetTrackMix(document, 3, {.pan = 40});
    // Track 3 becomes track 2, so its step 5, velocity and pan are looked for at index 1, and step
    // 7 must go with the removed track.
    ASSERT_TRUE(RemoveTrack(document, 2));
    ASSERT_EQ(TrackCount(document.beat), 3);
    EXPECT_EQ(document.beat.tracks[1].file, "c_hihat.wav");
    EXPECT_EQ(document.beat.tracks[1].mix.pan, 40);
    // Taken after the removal, which shifts the rows and would leave an earlier reference on the
    // wrong one.
    const TrackSteps& moved = document.beat.patterns[1].tracks[1];
    EXPECT_TRUE(moved.steps[5]);
    EXPECT_FALSE(moved.steps[7]);
    EXPECT_EQ(moved.values[5].velocity, 20);
    EXPECT_TRUE(document.beat.patterns[0].tracks[0].steps[0]) << "the kick stays";
}

TEST(TrackEdits, ANameIsTheSoundsUntilOneIsGiven)
{
    BeatDocument document = NewDocument();
    EXPECT_EQ(TrackName(document.beat, 2), "snare");
    RenameTrack(document, 2, "Rim");
    SetTrackFile(document, 2, "/sounds/clap.flac");
    EXPECT_EQ(TrackName(document.beat, 2), "Rim");
    // The file is now clap.flac, so this name equals the sound's own and is stored as empty.
    RenameTrack(document, 2, "clap");
    EXPECT_EQ(document.beat.tracks[1].name, "") << "the sound's own name is not kept as a given one";
    RenameTrack(document, 2, "");
    EXPECT_EQ(TrackName(document.beat, 2), "clap");
}

TEST(TrackEdits, ATrackLengthIsItsOwnOnlyWhereItDiffersAndPlays)
{
    BeatDocument document = NewDocument();
    SetTrackLength(document, 3, 3);
    SetTrackLength(document, 4, 16);
    EXPECT_EQ(TrackLength(ShownPattern(document), 3), 3);
    EXPECT_EQ(ShownPattern(document).tracks[3].length, 0) << "the pattern's own length is not a track's";
    // Track 4 stored 0, so it follows the pattern from 16 down to 12.
    SetLengthText(document, "12");
    EXPECT_EQ(TrackLength(ShownPattern(document), 4), 12);
    const PlaySnapshot play = SnapshotOf(document, StartViewOf(document));
    EXPECT_EQ(play.patterns[0].trackLengths[2], 3);
    EXPECT_EQ(play.patterns[0].trackLengths[3], 0);
}

TEST(TrackEdits, ATrackSoundsOnlyWithinItsOwnLength)
{
    BeatDocument document = NewDocument();
    SetCell(document, 2, 5, true);
    // Length 4 plays steps 0 to 3, which leaves the checked step 5 out; length 6 plays 0 to 5 and
    // brings it back.
    SetTrackLength(document, 2, 4);
    EXPECT_FALSE(TrackSounds(document.beat, 2));
    SetTrackLength(document, 2, 6);
    EXPECT_TRUE(TrackSounds(document.beat, 2));
}

} // namespace
