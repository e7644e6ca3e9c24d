// A kit's instruments onto a beat's tracks: matched by MIDI note, the rest added while there is room,
// each taking its instrument's level, pan, note, name and choke group, the steps staying where they are.
#include "sequencer/BeatDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Builds a small kit in memory and puts it onto the tracks of a new BeatDocument, then checks the
// tracks that result. UseKit takes the kit as a whole and reports how many tracks were taken,
// added and left out, while SetTrackInstrument puts one instrument on one chosen track. The last
// test is apart from these: it makes kit folders on disk and checks the text by which KitReference
// names them. Track numbers passed to functions start at 1, but the vectors behind them start at
// 0, so track 5 is tracks[4].
KitInstrument Instrument(const std::string& name, int note, int muteGroup = -1, double volume = 1, double pan = 0)
{
    // The single layer takes its file from the instrument's name, as in "Kick.wav"; no such file
    // is made.
    return {.name = name, .volume = volume, .pan = pan, .midiOutNote = note, .muteGroup = muteGroup,
            .layers = {KitLayer{.file = name + ".wav"}}};
}

// Kit order on purpose not note order: added tracks follow the kit's.
DrumKit RockKit()
{
    // Tests pick instruments by position, so the order is fixed: 1 is Stick, 2 Snare, 3 Hat Closed
    // and 5 Hat Open. The three hats share mute group 3; the others keep -1, which stands for no
    // group.
    return {.folder = "/kits/Rock", .name = "Rock",
            .instruments = {Instrument("Kick", 36, -1, 0.5), Instrument("Stick", 37), Instrument("Snare", 38, -1, 1, -0.25),
                            Instrument("Hat Closed", 42, 3), Instrument("Crash", 49), Instrument("Hat Open", 46, 3),
                            Instrument("Hat Pedal", 44, 3)}};
}

TEST(KitEdits, UseKitGivesTheDefaultTracksTheKitsOwnAndAddsTheRest)
{
    BeatDocument document = NewDocument();
    // Track 2, step 4, with steps counted from 0: it is read back below as tracks[1].steps[4].
    SetCell(document, 2, 4, true);
    const KitUse use = UseKit(document, RockKit(), "Rock");
    EXPECT_EQ(use.tracksTaken, 4);
    EXPECT_EQ(use.tracksAdded, 3);
    EXPECT_EQ(use.leftOut, 0);
    const Beat& beat = document.beat;
    ASSERT_EQ(TrackCount(beat), 7);
    // The four tracks matched by note come first, in the beat's order, then Stick, Crash and Hat
    // Pedal in the kit's order, though 49 comes before 44 that way.
    const char* names[] = {"Kick", "Snare", "Hat Closed", "Hat Open", "Stick", "Crash", "Hat Pedal"};
    const int notes[] = {36, 38, 42, 46, 37, 49, 44};
    for (int track = 1; track <= 7; ++track) {
        const BeatTrack& played = beat.tracks[static_cast<std::size_t>(track - 1)];
        EXPECT_EQ(TrackName(beat, track), names[track - 1]) << track;
        EXPECT_EQ(played.midiNote, notes[track - 1]) << track;
        EXPECT_EQ(played.kit, "Rock") << track;
        EXPECT_EQ(played.file, "") << track;
        EXPECT_EQ(played.name, "") << "the instrument's name is the sound's, not one given";
    }
    // 20 * log10(0.5) is about -6.02, so an exact -6.0 means the level is rounded.
    EXPECT_EQ(beat.tracks[0].mix.levelDb, -6.0) << "volume 0.5";
    EXPECT_EQ(beat.tracks[1].mix.pan, -25);
    // The kit's group 3 is not copied as a number: it becomes the first choke group free in the
    // beat, here 1. An instrument without a group gets 0.
    EXPECT_EQ(beat.tracks[2].mix.choke, 1);
    EXPECT_EQ(beat.tracks[3].mix.choke, 1);
    EXPECT_EQ(beat.tracks[6].mix.choke, 1);
    EXPECT_EQ(beat.tracks[4].mix.choke, 0);
    EXPECT_TRUE(beat.patterns[0].tracks[0].steps[0]);
    EXPECT_TRUE(beat.patterns[0].tracks[1].steps[4]);
    // Added tracks must get their row of steps in every pattern, not only the first.
    for (const PatternCells& pattern : beat.patterns)
        EXPECT_EQ(pattern.tracks.size(), 7u);
}

TEST(KitEdits, AKitsGroupsAvoidTheChokesOfTracksThatKeepTheirSound)
{
    BeatDocument document = NewDocument();
    ASSERT_TRUE(AddTrack(document));
    SetTrackFile(document, 5, "cowbell.wav");
    SetTrackMix(document, 5, {.choke = 1});
    // No instrument of the kit has note 56, so this track is not matched and keeps its file and
    // its choke group 1. The hats must then move to group 2, or the cowbell would cut them off.
    SetMidiNote(document, 5, 56);
    UseKit(document, RockKit(), "Rock");
    EXPECT_EQ(document.beat.tracks[4].file, "cowbell.wav");
    EXPECT_EQ(document.beat.tracks[4].mix.choke, 1);
    EXPECT_EQ(document.beat.tracks[2].mix.choke, 2);
}

TEST(KitEdits, AFullBeatTakesWhatFitsAndCountsTheRest)
{
    BeatDocument document = NewDocument();
    // Leaves room for exactly one more track.
    while (TrackCount(document.beat) < kMaxTracks - 1)
        ASSERT_TRUE(AddTrack(document));
    // Note 100 is in no instrument of the kit, so none of these tracks can be taken by a match.
    for (int track = 5; track <= TrackCount(document.beat); ++track)
        SetMidiNote(document, track, 100);
    const KitUse use = UseKit(document, RockKit(), "Rock");
    // 4 taken, 1 added and 2 left out make up the kit's 7 instruments. Stick gets the last place
    // because it is the first unmatched one in kit order.
    EXPECT_EQ(use.tracksTaken, 4);
    EXPECT_EQ(use.tracksAdded, 1);
    EXPECT_EQ(use.leftOut, 2);
    EXPECT_EQ(TrackCount(document.beat), kMaxTracks);
    EXPECT_EQ(TrackName(document.beat, kMaxTracks), "Stick");
}

TEST(KitEdits, OneInstrumentJoinsItsGroupOrTakesAFreeOne)
{
    const DrumKit kit = RockKit();
    BeatDocument document = NewDocument();
    // Occupies group 1 with a track that plays no instrument of this kit's group, so the hat has
    // to find another.
    SetTrackMix(document, 1, {.choke = 1});
    SetTrackInstrument(document, 3, kit, "Rock", kit.instruments[3]); // Hat Closed
    EXPECT_EQ(document.beat.tracks[2].mix.choke, 2) << "1 is the kick's";
    SetTrackInstrument(document, 4, kit, "Rock", kit.instruments[5]); // Hat Open, of the same group
    EXPECT_EQ(document.beat.tracks[3].mix.choke, 2);
    SetTrackInstrument(document, 2, kit, "Rock", kit.instruments[2]); // Snare, of none
    // An instrument of no mute group leaves its track with choke 0.
    EXPECT_EQ(document.beat.tracks[1].mix.choke, 0);
    EXPECT_EQ(document.beat.tracks[1].midiNote, 38);

    RenameTrack(document, 2, "Brush");
    SetTrackInstrument(document, 2, kit, "Rock", kit.instruments[1]);
    EXPECT_EQ(TrackName(document.beat, 2), "Stick") << "the instrument's name replaces one given";
    // A file takes the place of the kit's instrument, and the track's name then comes from the
    // file name without its extension.
    SetTrackFile(document, 2, "snare.wav");
    EXPECT_FALSE(PlaysKit(document.beat.tracks[1]));
    EXPECT_EQ(TrackName(document.beat, 2), "snare");
}

TEST(KitEdits, AKitIsNamedByItsFolderWhereTheSearchFindsItThere)
{
    // The process id keeps test runs at the same time apart; the folder is cleared first in case
    // an earlier run with the same id left it.
    const fs::path root = fs::temp_directory_path() / ("tamboro-kitref-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* folder : {"system/Rock", "mine/Rock", "elsewhere/Jazz"}) {
        fs::create_directories(root / folder);
        std::ofstream(root / folder / "drumkit.xml") << "<drumkit_info/>";
    }
    // The order decides: "Rock" is found in mine first, so the one in system can only be named by
    // its full path.
    const std::vector<fs::path> search = {root / "mine", root / "system"};
    EXPECT_EQ(KitReference(root / "mine/Rock", search), "Rock");
    // With a trailing slash, the path's filename() is empty, so the name cannot be taken from it
    // directly.
    EXPECT_EQ(KitReference(root / "mine/Rock/", search), "Rock");
    EXPECT_EQ(KitReference(root / "system/Rock", search), (root / "system/Rock").string()) << "shadowed by mine";
    EXPECT_EQ(KitReference(root / "elsewhere/Jazz", search), (root / "elsewhere/Jazz").string());
    fs::remove_all(root);
}

} // namespace
