// The MIDI file export, read back by another program's reader (python3-mido) and held against what
// the sequencer sends on midi_out for the same beat.
#include "sequencer/BeatPlay.h"
#include "sequencer/MidiFileExport.h"
#include "sequencer/StepClock.h"

#include "../FileContents.h"
#include "../MidiFileReading.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>

namespace {

namespace fs = std::filesystem;

// The file as mido reads it; the test is skipped where mido is missing.
#define READ_OR_SKIP(read, path)                                                     \
    const ReadMidiFile read = ReadWithMido(path);                                    \
    if ((read).status == 77)                                                         \
        GTEST_SKIP() << "python3-mido is not installed";                             \
    ASSERT_EQ((read).status, 0) << (read).problem

// A beat of `tracks` tracks, no steps checked, each on its default note.
Beat BeatOf(int tracks)
{
    Beat beat;
    beat.tracks.resize(static_cast<std::size_t>(tracks));
    for (int track = kTrackCount + 1; track <= tracks; ++track)
        beat.tracks[static_cast<std::size_t>(track - 1)].midiNote = DefaultMidiNote(track);
    beat.patterns[0].tracks.resize(static_cast<std::size_t>(tracks));
    return beat;
}

TrackSteps& Row(Beat& beat, int track, int pattern = 0)
{
    return beat.patterns[static_cast<std::size_t>(pattern)].tracks[static_cast<std::size_t>(track - 1)];
}

void Check(Beat& beat, int track, int step, StepValues values = {}, int pattern = 0)
{
    Row(beat, track, pattern).steps[static_cast<std::size_t>(step)] = true;
    Row(beat, track, pattern).values[static_cast<std::size_t>(step)] = values;
}

// What the sequencer sends on midi_out for `loops` passes from the top, as a file's note events on
// the tick nearest each frame, by note number.
std::map<int, std::vector<ReadMidiEvent>> CoreNotes(const Beat& beat, int loops)
{
    struct Keeper final : SequencerSink {
        double ticksPerFrame = 0;
        std::map<int, std::vector<ReadMidiEvent>> notes;
        void note(int, std::int64_t, float, int) override {}
        void midi(std::int64_t frame, const std::uint8_t* bytes, int size) override
        {
            ASSERT_EQ(size, 3) << "a clock message in a run without one";
            const bool on = (bytes[0] & 0xF0) == 0x90;
            notes[bytes[1]].push_back({.kind = on ? "note_on" : "note_off",
                                       .tick = std::llround(static_cast<double>(frame) * ticksPerFrame),
                                       .values = {bytes[0] & 0x0F, bytes[1], bytes[2]}});
        }
    } keeper;
    const int stepsPerBeat = kResolutions[beat.resolution].stepsPerBeat;
    keeper.ticksPerFrame = 960.0 * beat.tempo / (60.0 * 48000.0);
    const double framesPerStep = FramesPerStep(48000, stepsPerBeat, beat.tempo);
    const PlaySnapshot play = SnapshotOf(DocumentOf(beat), {.beatsPerMinute = beat.tempo, .stepsPerBeat = stepsPerBeat});
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    sequencer.start({.framesPerStep = framesPerStep, .end = PassSteps(play) * loops, .rate = 48000}, false);
    sequencer.render(play, 0, INT64_MAX, keeper);
    return keeper.notes;
}

std::vector<ReadMidiEvent> Notes(std::initializer_list<std::tuple<const char*, std::int64_t, int, int>> events)
{
    std::vector<ReadMidiEvent> notes;
    for (const auto& [kind, tick, note, velocity] : events)
        notes.push_back({.kind = kind, .tick = tick, .values = {9, note, velocity}});
    return notes;
}

class MidiFileExport : public testing::Test {
protected:
    TempFolder folder;
    fs::path output = folder.path / "beat.mid";
};

// Swing, nudges, a roll, an accent, a condition, a chance of 0 and two tracks on one note, with the ticks
// worked out by hand at 120 BPM 1/16 (a step is 6000 frames, 240 ticks): each track's notes in a
// track of its own, named as the track is, in the order of the tracks; a track that sends nothing has
// none, and a muted one sends its notes all the same.
TEST_F(MidiFileExport, EachTracksNotesFallOnTheirTicksInATrackOfItsOwn)
{
    Beat beat = BeatOf(7);
    beat.feel.swing = 60;                                  // an odd step 1.2 steps after the one before
    beat.tracks[0].file = "/sounds/kick.wav";
    Check(beat, 1, 0, {.nudge = -30});                     // the run's first step: at its start, later 15.7 steps on
    Check(beat, 1, 4, {.nudge = 25});                      // 4.25 steps: frame 25 500
    beat.tracks[1].name = "Snare Roll";
    Check(beat, 2, 4, {.velocity = 90, .ratchet = 3});     // 4, 4 1/3 and 4 2/3 steps, each held 1000 frames
    Check(beat, 3, 1);                                     // swung to 1.2 steps, and accented
    beat.patterns[0].accent[1] = true;
    beat.tracks[4].name = "Cowbell";
    beat.tracks[4].midiNote = 56;
    beat.tracks[4].mix.mute = true;
    Check(beat, 5, 8, {.condition = {.kind = StepCondition::Kind::Every, .pass = 1, .every = 2}});
    Check(beat, 5, 10, {.probability = 0});
    beat.tracks[5].midiNote = beat.tracks[6].midiNote = 40; // a note the later track takes over
    Check(beat, 6, 12);
    Check(beat, 7, 12);
    ASSERT_EQ(ExportMidiFile(beat, output, 2), "");
    READ_OR_SKIP(read, output);

    EXPECT_EQ(read.type, 1);
    EXPECT_EQ(read.ticksPerBeat, 960);
    const struct {
        const char* name;
        std::vector<ReadMidiEvent> notes;
    } expected[] = {
        {"kick", Notes({{"note_on", 0, 36, 100}, {"note_off", 120, 36, 0}, {"note_on", 1020, 36, 100}, {"note_off", 1140, 36, 0},
                        {"note_on", 3768, 36, 100}, {"note_off", 3888, 36, 0}, {"note_on", 4860, 36, 100}, {"note_off", 4980, 36, 0}})},
        {"Snare Roll", Notes({{"note_on", 960, 38, 90}, {"note_off", 1000, 38, 0}, {"note_on", 1040, 38, 90}, {"note_off", 1080, 38, 0},
                              {"note_on", 1120, 38, 90}, {"note_off", 1160, 38, 0}, {"note_on", 4800, 38, 90}, {"note_off", 4840, 38, 0},
                              {"note_on", 4880, 38, 90}, {"note_off", 4920, 38, 0}, {"note_on", 4960, 38, 90}, {"note_off", 5000, 38, 0}})},
        {"Track 3", Notes({{"note_on", 288, 42, 127}, {"note_off", 408, 42, 0}, {"note_on", 4128, 42, 127}, {"note_off", 4248, 42, 0}})},
        {"Cowbell", Notes({{"note_on", 1920, 56, 100}, {"note_off", 2040, 56, 0}})},
        // Track 7's note-on on track 6's note ends track 6's first, on the same tick.
        {"Track 6", Notes({{"note_on", 2880, 40, 100}, {"note_off", 2880, 40, 0}, {"note_on", 6720, 40, 100}, {"note_off", 6720, 40, 0}})},
        {"Track 7", Notes({{"note_on", 2880, 40, 100}, {"note_off", 3000, 40, 0}, {"note_on", 6720, 40, 100}, {"note_off", 6840, 40, 0}})},
    };
    ASSERT_EQ(read.tracks.size(), 1 + std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ReadMidiTrack& track = read.tracks[i + 1];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(track.name, expected[i].name);
        EXPECT_EQ(track.events, expected[i].notes);
        EXPECT_EQ(track.end, 7680) << "every track ends with the last pass";
    }

    const std::string bytes = Contents(output);
    ASSERT_EQ(ExportMidiFile(beat, output, 2), "");
    EXPECT_EQ(Contents(output), bytes) << "the same beat gives the same bytes";
}

// Every note the sequencer sends, on its tick, for beats the hand cannot work out: the humanize, chances
// drawn from a seed, conditions over passes, a tempo whose steps are no whole number of frames, rolls
// under swing, and a song.
TEST_F(MidiFileExport, TheFileHoldsEveryNoteTheSequencerSends)
{
    Beat humanized = BeatOf(6);
    humanized.tempo = 97;
    humanized.resolution = 0; // 1/32
    humanized.feel.swing = 67;
    humanized.humanize = {.timingMs = 15, .velocityPercent = 30};
    humanized.seed = 1234;
    for (int track = 1; track <= 6; ++track) {
        for (int step = track - 1; step < kStepsPerRow; step += track)
            Check(humanized, track, step,
                  {.velocity = static_cast<std::uint8_t>(40 + 13 * track), .probability = static_cast<std::uint8_t>(100 - 5 * step),
                   .condition = step % 5 == 0 ? StepCondition{.kind = StepCondition::Kind::NotFirst} : StepCondition{},
                   .nudge = static_cast<std::int8_t>(step * 6 - 45), .ratchet = static_cast<std::uint8_t>(1 + step % 4)});
    }
    humanized.patterns[0].accent[3] = humanized.patterns[0].accent[8] = true;
    humanized.tracks[2].mix.choke = humanized.tracks[3].mix.choke = 1;

    Beat song = BeatOf(4);
    song.tempo = 133;
    song.patterns = {PatternCells{.length = 7}, PatternCells{.length = 7}, PatternCells{.length = 12}};
    for (int pattern = 0; pattern < 3; ++pattern) {
        for (int track = 1; track <= 4; ++track)
            Check(song, track, (pattern * 5 + track * 3) % 7, {.ratchet = static_cast<std::uint8_t>(track)}, pattern);
    }
    song.song = {{.pattern = 1, .repeats = 3}, {.pattern = 2, .repeats = 1}, {.pattern = 0, .repeats = 2}};

    for (const auto& [name, beat, loops] : {std::tuple{"humanized", humanized, 5}, std::tuple{"a song", song, 2}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(ExportMidiFile(beat, output, loops), "");
        READ_OR_SKIP(read, output);
        const auto sent = CoreNotes(beat, loops);
        ASSERT_EQ(read.tracks.size(), 1 + sent.size()) << "a track for each track that sends notes";
        std::size_t notes = 0;
        for (std::size_t i = 1; i < read.tracks.size(); ++i) {
            const ReadMidiTrack& track = read.tracks[i];
            ASSERT_FALSE(track.events.empty());
            const long note = track.events.front().values.at(1);
            EXPECT_EQ(track.events, sent.at(static_cast<int>(note))) << track.name;
            notes += track.events.size();
        }
        EXPECT_GT(notes, 100u);
    }
}

// The tempo, and a time signature of the pattern's length: whole quarters where the steps make them,
// else steps of the resolution's note value.
TEST_F(MidiFileExport, ThePatternsLengthIsItsTimeSignature)
{
    const struct {
        int length;
        int resolution;
        int tempo;
        long numerator, denominator;
        long microseconds;
    } cases[] = {
        {16, 1, 120, 4, 4, 500000}, // 1/16
        {12, 1, 90, 3, 4, 666667},
        {7, 1, 120, 7, 16, 500000},
        {6, 2, 120, 3, 4, 500000},  // 1/8
        {5, 0, 120, 5, 32, 500000}, // 1/32
        {16, 0, 120, 2, 4, 500000},
        {3, 3, 4, 3, 4, 15000000},  // 1/4, at the slowest tempo a file holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " steps at " << kResolutions[c.resolution].name);
        Beat beat = BeatOf(4);
        beat.tempo = c.tempo;
        beat.resolution = c.resolution;
        beat.patterns[0].length = c.length;
        Check(beat, 1, 0);
        ASSERT_EQ(ExportMidiFile(beat, output, 3), "");
        READ_OR_SKIP(read, output);
        ASSERT_EQ(read.tracks.size(), 2u);
        const std::vector<ReadMidiEvent> bars{{.kind = "time_signature", .tick = 0, .values = {c.numerator, c.denominator, 24, 8}},
                                              {.kind = "tempo", .tick = 0, .values = {c.microseconds}}};
        EXPECT_EQ(read.tracks[0].events, bars);
        EXPECT_EQ(read.tracks[0].end, 3 * c.length * 960 / kResolutions[c.resolution].stepsPerBeat);
    }
}

// A song says its bars again at each row whose pattern's length differs from the row's before, the
// song's first row after its last one too.
TEST_F(MidiFileExport, ASongChangesItsTimeSignatureWhereARowsLengthDiffers)
{
    Beat beat = BeatOf(4);
    beat.patterns = {PatternCells{.length = 16}, PatternCells{.length = 16}, PatternCells{.length = 12}, PatternCells{.length = 7}};
    Check(beat, 1, 0, {}, 3);
    beat.song = {{.pattern = 0, .repeats = 2}, {.pattern = 1}, {.pattern = 2}, {.pattern = 3, .repeats = 2}, {.pattern = 2}};
    ASSERT_EQ(ExportMidiFile(beat, output, 2), "");
    READ_OR_SKIP(read, output);
    // Rows of 32, 16, 12, 14 and 12 steps: 86 a pass, 240 ticks a step.
    auto signature = [](std::int64_t step, long numerator, long denominator) {
        return ReadMidiEvent{.kind = "time_signature", .tick = step * 240, .values = {numerator, denominator, 24, 8}};
    };
    const std::vector<ReadMidiEvent> bars{signature(0, 4, 4),   {.kind = "tempo", .tick = 0, .values = {500000}},
                                          signature(48, 3, 4),  signature(60, 7, 16), signature(74, 3, 4),
                                          signature(86, 4, 4),  signature(134, 3, 4), signature(146, 7, 16),
                                          signature(160, 3, 4)};
    EXPECT_EQ(read.tracks[0].events, bars);
    EXPECT_EQ(read.tracks[0].end, 172 * 240);
}

// What cannot be exported is refused with its reason, and the file there before is left as it was,
// with no temporary file beside it; so is an export cancelled.
TEST_F(MidiFileExport, ARefusalOrACancelLeavesTheOldFile)
{
    const fs::path patternFile = folder.path / "pattern.mid"; // a pattern file may be named anything
    Write(patternFile, "{}");
    const struct {
        const char* name;
        std::function<void(Beat&)> change;
        fs::path output;
        const char* reason;
    } cases[] = {
        {"a tempo slower than a file holds", [](Beat& b) { b.tempo = 3; }, output, "a MIDI file holds tempos from 4"},
        {"a zero tempo", [](Beat& b) { b.tempo = 0; }, output, kZeroTempoRefusal},
        {"a zero length", [](Beat& b) { b.patterns[0].length = 0; }, output, kZeroLengthRefusal},
        {"another extension", [](Beat&) {}, folder.path / "beat.midi", "must end in .mid"},
        {"the pattern file", [](Beat&) {}, patternFile, "it is the pattern file being exported"},
        {"a folder named so", [](Beat&) {}, folder.path / "folder.mid", "cannot write"},
        {"no such folder", [](Beat&) {}, folder.path / "none" / "beat.mid", "cannot write"},
    };
    fs::create_directory(folder.path / "folder.mid");
    Write(output, "the old file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Beat beat = BeatOf(4);
        Check(beat, 1, 0);
        c.change(beat);
        const std::string failure = ExportMidiFile(beat, c.output, 1, {.patternFile = patternFile});
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    }
    const std::atomic<bool> cancelled = true;
    Beat beat = BeatOf(4);
    Check(beat, 1, 0);
    EXPECT_EQ(ExportMidiFile(beat, output, 1, {.cancelled = &cancelled}), kExportCancelled);
    EXPECT_EQ(Contents(output), "the old file");
    EXPECT_EQ(Contents(patternFile), "{}");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 3) << "no temporary file";
}

} // namespace
