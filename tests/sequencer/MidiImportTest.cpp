// MIDI files made into beats: files written by another program's MIDI code (python3-mido), read
// whole, and files cut or changed to be refused with their reasons.
#include "sequencer/MidiFileExport.h"
#include "sequencer/MidiFileImport.h"

#include "../MidiFixtures.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// One set of MIDI files serves the whole suite: it is written before the first test, shared
// through the static members and removed after the last, so a test that adds files of its own must
// use names no other test relies on. The fixture has the same name as the import's result type,
// which is why that type is written ::MidiImport throughout.
class MidiImport : public testing::Test {
protected:
    // A pointer, so that the folder exists only between SetUpTestSuite and TearDownTestSuite
    // rather than for the life of the program.
    static inline TempFolder* folder = nullptr;
    // Empty when the fixtures were written, else the reason they were not; `skip` then decides
    // whether that reason skips the tests or fails them.
    static inline std::optional<std::string> missing;
    static inline bool skip = false;

    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        missing = WriteMidiFixtures(folder->path, skip);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    // Runs before each test. The skip is looked at first because `missing` holds a message in that
    // case too, and the assertion below would turn the skip into a failure.
    void SetUp() override
    {
        if (skip)
            GTEST_SKIP() << *missing;
        ASSERT_FALSE(missing) << *missing;
    }

    // A refusal is recorded as a failure and an empty import returned, since gtest's fatal
    // assertions cannot be used in a function that returns a value. The test therefore runs on, so
    // tests assert their counts before they index into the beat.
    static ::MidiImport Imported(const std::string& name)
    {
        auto imported = ImportMidiFile(folder->path / name);
        if (const auto* reason = std::get_if<std::string>(&imported)) {
            ADD_FAILURE() << name << " was refused: " << *reason;
            return {};
        }
        return std::get<::MidiImport>(std::move(imported));
    }
};

// A track's row in one pattern as the window draws it, "x" for each checked step.
std::string Row(const Beat& beat, int pattern, int track)
{
    // Patterns count from 0 and tracks from 1, as elsewhere in these tests. at() throws on a
    // pattern or track the beat lacks, which fails the test instead of reading past the end.
    const PatternCells& cells = beat.patterns.at(static_cast<std::size_t>(pattern));
    std::string row;
    // The pattern's length sets the string's length, so comparing a row checks both: a bar of 3/4
    // gives 12 characters.
    for (int step = 0; step < cells.length; ++step)
        row += cells.tracks.at(static_cast<std::size_t>(track - 1)).steps[static_cast<std::size_t>(step)] ? 'x' : '.';
    return row;
}

// The result refers into `beat` and is valid only as long as it. Pattern and step count from 0,
// track from 1.
const StepValues& Values(const Beat& beat, int pattern, int track, int step)
{
    return beat.patterns.at(static_cast<std::size_t>(pattern)).tracks.at(static_cast<std::size_t>(track - 1)).values[static_cast<std::size_t>(step)];
}

// The note numbers in track order, so one comparison checks the number of tracks, their notes and
// their sorting.
std::vector<int> Notes(const Beat& beat)
{
    std::vector<int> notes;
    for (const BeatTrack& track : beat.tracks)
        notes.push_back(track.midiNote);
    return notes;
}

TEST_F(MidiImport, ATypeZeroFileInRunningStatusGivesItsBarsAsSharedPatternsAndRepeatedRows)
{
    const auto [beat, notice] = Imported("bars.mid");
    EXPECT_EQ(notice, "");
    EXPECT_EQ(beat.tempo, 100);
    EXPECT_EQ(kResolutions[beat.resolution].stepsPerBeat, 4);
    EXPECT_EQ(Notes(beat), (std::vector<int>{36, 38, 42}));
    ASSERT_EQ(TrackCount(beat), 3);
    EXPECT_EQ(beat.tracks[0].file, "kick.wav");
    EXPECT_EQ(beat.tracks[1].file, "snare.wav");
    EXPECT_EQ(beat.tracks[2].file, "c_hihat.wav");
    // A A B A A: A and B once each, A's runs as repeats.
    ASSERT_EQ(PatternCount(beat), 2);
    // Each row is a pattern's index and its repeats: 2 + 1 + 2 gives the file's five bars from two
    // patterns.
    EXPECT_EQ(beat.song, (std::vector<SongEntry>{{0, 2}, {1, 1}, {0, 2}}));
    EXPECT_EQ(Row(beat, 0, 1), "x.......x.......");
    EXPECT_EQ(Row(beat, 0, 2), "....x.......x...");
    EXPECT_EQ(Row(beat, 0, 3), "x.x.x.x.x.x.x.x.");
    EXPECT_EQ(Row(beat, 1, 1), "x.....x...x.....");
    EXPECT_EQ(Values(beat, 0, 3, 6).velocity, 70);
    EXPECT_EQ(Values(beat, 0, 2, 4).velocity, 90);
    EXPECT_EQ(Values(beat, 1, 2, 12).velocity, 127);
    for (const PatternCells& pattern : beat.patterns)
        EXPECT_EQ(pattern.length, 16);
}

TEST_F(MidiImport, ATypeOneFileMergesItsTracksInNoteOrderAndNamesTheSoundlessByGeneralMidi)
{
    const auto [beat, notice] = Imported("type1.mid");
    EXPECT_EQ(beat.tempo, 90);
    // Fatal, because tracks[2] and tracks[3] are indexed below.
    ASSERT_EQ(Notes(beat), (std::vector<int>{36, 40, 49, 75})) << "the bass on channel 1 is no part of it";
    EXPECT_EQ(beat.tracks[0].file, "kick.wav");
    EXPECT_EQ(beat.tracks[1].file, "snare.wav");
    EXPECT_EQ(TrackName(beat, 3), "Crash Cymbal 1");
    EXPECT_EQ(TrackName(beat, 4), "Claves");
    EXPECT_FALSE(HasSound(beat.tracks[2]));
    EXPECT_FALSE(HasSound(beat.tracks[3]));
    ASSERT_EQ(PatternCount(beat), 1);
    EXPECT_EQ(beat.song, (std::vector<SongEntry>{{0, 1}}));
    EXPECT_EQ(Row(beat, 0, 1), "x.......x.......");
    EXPECT_EQ(Row(beat, 0, 2), "....x.......x...");
    EXPECT_EQ(Row(beat, 0, 3), "x...............");
    EXPECT_EQ(Row(beat, 0, 4), "..x...x...x...x.");
    EXPECT_EQ(notice, "2 notes on channels other than 10 were left out: drums are on channel 10.");
}

TEST_F(MidiImport, EachBarTakesItsTimeSignaturesLengthAndALongBarIsSplitAtSixteenSteps)
{
    const auto [beat, notice] = Imported("meters.mid");
    EXPECT_EQ(notice, "");
    EXPECT_EQ(beat.tempo, 120) << "no tempo in the file";
    // 4/4, 3/4 twice, 7/8, and 5/4 as 16 steps and 4.
    std::vector<int> lengths;
    for (const PatternCells& pattern : beat.patterns)
        lengths.push_back(pattern.length);
    // At four steps a quarter, 3/4 is 12 steps, 7/8 is 3.5 quarters or 14 steps, and 5/4 is 20
    // steps, cut into 16 and 4.
    EXPECT_EQ(lengths, (std::vector<int>{16, 12, 14, 16, 4}));
    EXPECT_EQ(beat.song, (std::vector<SongEntry>{{0, 1}, {1, 2}, {2, 1}, {3, 1}, {4, 1}}));
    EXPECT_EQ(Row(beat, 1, 1), "x...........");
    EXPECT_EQ(Row(beat, 1, 2), "...........x");
    EXPECT_EQ(Row(beat, 2, 2), ".............x");
    EXPECT_EQ(Row(beat, 3, 1), "x...............");
    EXPECT_EQ(Row(beat, 3, 2), "................");
    // Step 19 of the bar, counted from 0, is step 19 - 16 = 3 of the second pattern.
    EXPECT_EQ(Row(beat, 4, 2), "...x") << "the 5/4 bar's last step is its second pattern's last";
}

TEST_F(MidiImport, ANoteOffTheGridGoesOnItsNearestStepWithTheRestAsNudge)
{
    const auto [beat, notice] = Imported("nudge.mid");
    EXPECT_EQ(notice, "");
    ASSERT_EQ(Notes(beat), (std::vector<int>{36, 38, 42}));
    ASSERT_EQ(PatternCount(beat), 2);
    // Nudges are in percent of a step. The last case lies 15.6 steps into bar 1; the nearest step
    // is 16, which is step 0 of bar 2, and 15.6 - 16 leaves -40.
    const struct {
        int pattern, track, step, nudge, velocity;
    } cases[] = {
        {0, 1, 0, 30, 37},  // 30 % late
        {0, 2, 4, -20, 64}, // 20 % early
        {0, 3, 8, -50, 90}, // half a step after step 7 is half a step before step 8
        {1, 1, 0, -40, 50}, // 60 % into bar 1's last step: bar 2's first, 40 % early
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " track " << c.track << " step " << c.step);
        // find gives the first checked step, so this also shows that nothing before it is checked;
        // with no step checked it gives npos and fails.
        EXPECT_EQ(Row(beat, c.pattern, c.track).find('x'), static_cast<std::size_t>(c.step));
        EXPECT_EQ(Values(beat, c.pattern, c.track, c.step).nudge, c.nudge);
        EXPECT_EQ(Values(beat, c.pattern, c.track, c.step).velocity, c.velocity);
    }
    EXPECT_EQ(Row(beat, 0, 1), "x...............") << "the late kick left bar 1's last step";
}

TEST_F(MidiImport, EvenlySpacedNotesInAStepAreARollAndAFlamKeepsItsFirstNote)
{
    const auto [beat, notice] = Imported("rolls.mid");
    ASSERT_EQ(Notes(beat), (std::vector<int>{36, 38, 42}));
    ASSERT_EQ(PatternCount(beat), 1);
    EXPECT_EQ(Row(beat, 0, 2), "x...x...x.....x.");
    // The roll with a nudge of 25 starts a quarter of a step late and moves as a whole. The last
    // case is the flam: its ratchet stays 1, and its second note is the one the notice counts.
    const struct {
        int track, step, ratchet, nudge;
    } cases[] = {{2, 0, 2, 0}, {2, 4, 3, 0}, {2, 8, 4, 0}, {2, 14, 3, 0}, {3, 2, 2, 25}, {1, 12, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "track " << c.track << " step " << c.step);
        EXPECT_EQ(Values(beat, 0, c.track, c.step).ratchet, c.ratchet);
        EXPECT_EQ(Values(beat, 0, c.track, c.step).nudge, c.nudge);
    }
    EXPECT_EQ(Row(beat, 0, 1), "............x...");
    EXPECT_EQ(Values(beat, 0, 1, 12).velocity, 110);
    EXPECT_EQ(notice, "1 note was left out: it fell on a step that a note of its number already held.");
}

TEST_F(MidiImport, BeyondSixteenDistinctBarsTheImportStopsAndSaysSo)
{
    const auto [beat, notice] = Imported("many-bars.mid");
    ASSERT_EQ(PatternCount(beat), kMaxPatterns);
    // Fatal, since the loop reads 16 rows of the song.
    ASSERT_EQ(beat.song.size(), 16u);
    for (int bar = 0; bar < 16; ++bar)
        EXPECT_EQ(Row(beat, beat.song[static_cast<std::size_t>(bar)].pattern, 1).find('x'), static_cast<std::size_t>(bar));
    EXPECT_EQ(notice, "Bars 17 and after were left out: a beat holds at most 16 different patterns.");
}

// What the export writes the import reads back to the same beat: every step's place, nudge, roll and
// velocity, every bar's length, and the song.
TEST_F(MidiImport, ABeatExportedToAMidiFileImportsAsItWas)
{
    for (const char* file : {"bars.mid", "type1.mid", "meters.mid", "nudge.mid", "rolls.mid"}) {
        SCOPED_TRACE(file);
        // The notice of this first import is ignored: type1.mid and rolls.mid lose notes here. The
        // beat no longer has them, so the second import must have nothing to report.
        const Beat beat = Imported(file).beat;
        // Each pass writes over the file of the pass before.
        const fs::path exported = folder->path / "exported.mid";
        ASSERT_EQ(ExportMidiFile(beat, exported, 1), "");
        const auto [again, notice] = Imported("exported.mid");
        EXPECT_EQ(notice, "");
        EXPECT_EQ(again.tempo, beat.tempo);
        EXPECT_EQ(Notes(again), Notes(beat));
        EXPECT_EQ(again.patterns, beat.patterns);
        EXPECT_EQ(again.song, beat.song);
    }
}

TEST_F(MidiImport, AFileThatCannotBeImportedIsRefusedWithItsReason)
{
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"smpte.mid", "its timing is in SMPTE frames, which Tamboro cannot import"},
        {"type2.mid", "it is a MIDI file of type 2 (patterns apart from each other), which Tamboro cannot import"},
        {"not-midi.mid", "it is not a MIDI file (one begins with \"MThd\")"},
        {"empty.mid", "it is not a MIDI file (one begins with \"MThd\")"},
        {"cut-in-a-chunk-header.mid", "it is truncated: it ends inside a chunk's header"},
        {"cut-in-an-event.mid", "it is truncated: track 1 ends inside an event"},
        {"a-track-missing.mid", "it is truncated: its header promises 2 tracks, and it holds 1"},
        {"length-past-the-end.mid", "track 1's length runs past the end of the file"},
        {"event-past-the-track.mid", "an event in track 1 has a length that runs past the end of the track"},
        {"over-a-mebibyte.mid", "it holds more than 1 MiB of events, more than Tamboro imports"},
        {"no-notes.mid", "it holds no notes to import"},
        {"not-there.mid", "no such file"},
        {"folder.mid", "it is a folder, not a file"},
        {"pipe.mid", "it is not a regular file"}, // never opened, so never waited on
    };
    fs::create_directory(folder->path / "folder.mid");
    // Opening a pipe that has no writer blocks, so an import that opened it before checking its
    // kind would hang here.
    ASSERT_EQ(::mkfifo((folder->path / "pipe.mid").c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto imported = ImportMidiFile(folder->path / c.file);
        // Fatal, because std::get throws when the variant holds the other type.
        ASSERT_TRUE(std::holds_alternative<std::string>(imported));
        EXPECT_EQ(std::get<std::string>(imported), c.reason);
    }
    EXPECT_EQ(Imported("under-a-mebibyte.mid").beat.tracks.size(), 1u) << "just under 1 MiB of events is read";
}

// Events made here, for the limits no small file reaches.
MidiFileEvents Kicks(std::vector<std::uint64_t> ticks, int note = 36)
{
    // Four ticks a quarter also make a 4/4 bar 16 ticks long. Channel 9 below counts from 0 and is
    // the channel 10 of the notices.
    MidiFileEvents events{.format = 0, .ticksPerQuarter = 4}; // a tick a step
    for (const std::uint64_t tick : ticks)
        events.notes.push_back({.tick = tick, .channel = 9, .note = static_cast<std::uint8_t>(note), .velocity = 100});
    // The last tick given is taken as the end, so `ticks` must be in ascending order.
    events.endTick = ticks.empty() ? 0 : ticks.back();
    return events;
}

TEST(MidiImportLimits, NoteNumbersPastThirtyTwoAreLeftOutAndCounted)
{
    MidiFileEvents events = Kicks({});
    // Notes 30 to 63 are 34 numbers; the lowest 32, 30 to 61, fill the tracks.
    for (int note = 30; note < 64; ++note)
        events.notes.push_back({.tick = 0, .channel = 9, .note = static_cast<std::uint8_t>(note), .velocity = 100});
    // A second note on 63, so that the notice must tell notes from note numbers: one of 62 and two
    // of 63 are 3 notes of 2 numbers.
    events.notes.push_back({.tick = 4, .channel = 9, .note = 63, .velocity = 100});
    const auto imported = ImportMidi(events);
    ASSERT_TRUE(std::holds_alternative<::MidiImport>(imported));
    const auto& [beat, notice] = std::get<::MidiImport>(imported);
    ASSERT_EQ(TrackCount(beat), kMaxTracks);
    EXPECT_EQ(beat.tracks.front().midiNote, 30);
    EXPECT_EQ(beat.tracks.back().midiNote, 61);
    EXPECT_EQ(notice, "3 notes of the 2 note numbers above 61 were left out: a beat holds at most 32 tracks.");
}

TEST(MidiImportLimits, ASongPastItsRowsStopsThereAndAFarEndEndsNoLater)
{
    // Two bars taking turns: a row each, until the song's rows are full.
    std::vector<std::uint64_t> ticks;
    for (std::uint64_t bar = 0; bar < 300; ++bar)
        ticks.push_back(bar * 16 + bar % 2);
    const auto turns = std::get<::MidiImport>(ImportMidi(Kicks(ticks)));
    EXPECT_EQ(turns.beat.song.size(), static_cast<std::size_t>(kMaxSongRows));
    EXPECT_EQ(PatternCount(turns.beat), 2);
    EXPECT_EQ(turns.notice, "Bars 257 and after were left out: a song holds at most 256 rows.");

    // A last event ages away: the empty bars fill rows of 99 repeats up to the song's end, and no further.
    MidiFileEvents far = Kicks({0});
    // 2^40 ticks at 16 a bar are 2^36 bars, far more than the song's rows can hold even with full
    // repeats.
    far.endTick = std::uint64_t{1} << 40;
    const auto long_ = std::get<::MidiImport>(ImportMidi(far));
    ASSERT_EQ(long_.beat.song.size(), static_cast<std::size_t>(kMaxSongRows));
    // Row 0 is the kick's bar, so row 1 is the first row of empty bars.
    EXPECT_EQ(long_.beat.song[1].repeats, kMaxRepeats);
    // The kick's bar, then 255 rows of 99 empty bars.
    EXPECT_EQ(long_.notice, "Bars 25247 and after were left out: a song holds at most 256 rows.");
}

} // namespace
