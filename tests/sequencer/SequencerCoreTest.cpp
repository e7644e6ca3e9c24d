// The one sequencer: the same notes whichever way its driver hands it the frames, what a stall loses,
// and how its MIDI notes end.
#include "sequencer/DrumEngine.h"
#include "sequencer/SequencerCore.h"
#include "../CheckedCells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <tuple>
#include <vector>

namespace {

constexpr double kFramesPerStep = 6001.5;
constexpr std::int64_t kOrigin = 1000;
constexpr std::int64_t kSteps = 40;

// Track, frame, gain.
using Note = std::tuple<int, std::int64_t, float>;

struct Recorder final : SequencerSink {
    std::vector<Note> notes;
    std::vector<std::tuple<std::int64_t, std::uint8_t, std::uint8_t>> messages; // frame, status, note
    void note(int track, std::int64_t frame, float gain, int) override { notes.emplace_back(track, frame, gain); }
    void midi(std::int64_t frame, const std::uint8_t* bytes, int size) override
    {
        messages.emplace_back(frame, bytes[0], size > 1 ? bytes[1] : 0);
    }
};

// The notes a run of `play` on the own tempo from kOrigin gives up to `end`, rendered `chunk` frames at a
// time, as a driver hands its blocks over.
std::vector<Note> NotesRendered(const PlaySnapshot& play, std::int64_t end, std::int64_t chunk)
{
    Sequencer sequencer;
    Recorder heard;
    sequencer.start({.origin = kOrigin, .framesPerStep = kFramesPerStep, .first = 0}, false);
    for (std::int64_t begin = 0; begin < end; begin += chunk)
        sequencer.render(play, begin, std::min(begin + chunk, end), heard);
    return heard.notes;
}

// Length 7 (the swing's pairs restart with each pass), swing 60 %, two accents, two tracks.
PlaySnapshot Pattern()
{
    PlaySnapshot play;
    play.length = 7;
    play.swing = 60;
    play.accents = static_cast<std::uint16_t>(1u << 1 | 1u << 6);
    play.accentGain = 2.0f;
    for (const int step : {0, 1, 3, 5})
        CheckCell(play.cells, 1, step);
    for (const int step : {2, 3, 6})
        CheckCell(play.cells, 2, step);
    return play;
}

// Worked out here, step by step, as a musician reads the pattern: steps 1, 3 and 5 of each pass a
// fifth of a step late.
std::vector<Note> Expected(const PlaySnapshot& play, std::int64_t first)
{
    std::vector<Note> notes;
    for (std::int64_t n = 0; n < kSteps; ++n) {
        const int step = static_cast<int>((first + n) % play.length);
        const double late = step % 2 == 1 ? 0.2 : 0.0;
        const auto frame = kOrigin + std::llround((static_cast<double>(n) + late) * kFramesPerStep);
        for (int track = 1; track <= 2; ++track) {
            if (IsCellChecked(play.cells, track, step))
                notes.emplace_back(track, frame, step == 1 || step == 6 ? 2.0f : 1.0f);
        }
    }
    return notes;
}

TEST(Sequencer, EveryDriverGetsTheSameNotesFromTheSameBeat)
{
    const PlaySnapshot play = Pattern();
    const std::int64_t end = kOrigin + std::llround(kSteps * kFramesPerStep);
    struct Driver {
        const char* what;
        std::int64_t chunk; // frames a call renders; 0: a step at a time, placed by the driver
    };
    for (const Driver driver : {Driver{"a frame at a time", 1}, Driver{"JACK's cycles", 256}, Driver{"an export's blocks", 4096},
                                Driver{"all at once", end}, Driver{"steps placed by another program's beat", 0}}) {
        for (const std::int64_t first : {0, 1}) {
            SCOPED_TRACE(testing::Message() << driver.what << ", from step " << first);
            Sequencer sequencer;
            Recorder heard;
            if (driver.chunk == 0) {
                for (std::int64_t n = 0; n < kSteps; ++n)
                    sequencer.playStep(play, first + n, kOrigin + std::llround(static_cast<double>(n) * kFramesPerStep),
                                       kFramesPerStep, 48000, heard);
            } else {
                sequencer.start({.origin = kOrigin, .framesPerStep = kFramesPerStep, .first = first}, false);
                for (std::int64_t begin = 0; begin < end; begin += driver.chunk)
                    sequencer.render(play, begin, std::min(begin + driver.chunk, end), heard);
                EXPECT_EQ(sequencer.nextIndex(), first + kSteps);
            }
            EXPECT_EQ(heard.notes, Expected(play, first));
        }
    }
}

// Tracks of lengths 3, 5 and 16 under a pattern of 16: each plays its own step of the pattern's place,
// over passes that do not divide by its length, while the swing and the accents go by the pattern's place.
TEST(Sequencer, ATrackOfItsOwnLengthPlaysItsStepOfEveryPlace)
{
    PlaySnapshot play;
    play.length = 16;
    play.swing = 60;
    play.accents = static_cast<std::uint16_t>(1u << 1);
    play.accentGain = 2.0f;
    struct Row {
        int length;
        std::vector<int> checked;
    };
    const Row rows[] = {{3, {0, 2}}, {5, {1, 4}}, {16, {0, 7}}};
    for (int track = 1; track <= 3; ++track) {
        play.patterns[0].trackLengths[static_cast<std::size_t>(track - 1)] = static_cast<std::uint8_t>(rows[track - 1].length);
        for (const int step : rows[track - 1].checked)
            CheckCell(play.cells, track, step);
    }
    constexpr std::int64_t kPasses = 4;
    const std::int64_t end = kOrigin + std::llround(static_cast<double>(kPasses * play.length) * kFramesPerStep);
    std::vector<Note> expected;
    for (std::int64_t n = 0; n < kPasses * play.length; ++n) {
        const int place = static_cast<int>(n % play.length);
        const auto frame = kOrigin + std::llround((static_cast<double>(n) + (place % 2 == 1 ? 0.2 : 0.0)) * kFramesPerStep);
        for (int track = 1; track <= 3; ++track) {
            const std::vector<int>& checked = rows[track - 1].checked;
            if (std::find(checked.begin(), checked.end(), place % rows[track - 1].length) != checked.end())
                expected.emplace_back(track, frame, place == 1 ? 2.0f : 1.0f);
        }
    }
    for (const std::int64_t chunk : {std::int64_t{256}, end}) {
        SCOPED_TRACE(testing::Message() << "rendered " << chunk << " frames at a time");
        EXPECT_EQ(NotesRendered(play, end, chunk), expected);
    }
}

// A track of length 3 plays its step 1 at the pattern's places 1, 4, 7, 10 and 13; nudged half a step
// early, each of those hits comes before its place's frame, though the pattern's own step there is not
// checked, in whatever blocks the driver hands over.
TEST(Sequencer, AShortTracksEarlyNudgeComesOnItsFrameAtEveryPlace)
{
    PlaySnapshot play;
    play.length = 16;
    play.patterns[0].trackLengths[0] = 3;
    CheckCell(play.cells, 1, 1);
    play.patterns[0].values[0][1] = {.nudge = -50};
    std::vector<Note> expected;
    for (const int place : {1, 4, 7, 10, 13})
        expected.emplace_back(1, kOrigin + std::llround((place - 0.5) * kFramesPerStep), 1.0f);
    const std::int64_t end = kOrigin + 16 * std::llround(kFramesPerStep);
    for (const std::int64_t chunk : {std::int64_t{64}, std::int64_t{4096}}) {
        SCOPED_TRACE(testing::Message() << "rendered " << chunk << " frames at a time");
        EXPECT_EQ(NotesRendered(play, end, chunk), expected);
    }
}

// A track one step long at 50 % plays its step 0 at all sixteen places of a pass: each draws its own
// chance, so that a pass is not all or nothing.
TEST(Sequencer, AShortTracksRepeatsEachDrawTheirChance)
{
    PlaySnapshot play;
    play.seed = 21;
    play.length = 16;
    play.patterns[0].trackLengths[0] = 1;
    CheckCell(play.cells, 1, 0);
    play.patterns[0].values[0][0].probability = 50;
    constexpr int kPasses = 20;
    Sequencer sequencer;
    Recorder heard;
    sequencer.start({.origin = 0, .framesPerStep = 100, .first = 0, .end = 16 * kPasses}, false);
    sequencer.render(play, 0, 1600 * kPasses, heard);
    int counts[kPasses] = {};
    for (const Note& note : heard.notes)
        ++counts[std::get<1>(note) / 1600];
    const int mixed = static_cast<int>(std::count_if(std::begin(counts), std::end(counts), [](int count) { return count > 0 && count < 16; }));
    EXPECT_EQ(mixed, kPasses);
    EXPECT_GT(heard.notes.size(), 16u * kPasses / 2 - 40);
    EXPECT_LT(heard.notes.size(), 16u * kPasses / 2 + 40);
}

TEST(Sequencer, AStallLosesTheStepsInsideItAndTheRestKeepTheirFrames)
{
    PlaySnapshot play;
    play.cells[0] = 0xFFFF; // track 1 on every step
    play.swing = 75;     // a swung step is placeable though its straight frame went by
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    Recorder heard;
    sequencer.start({.origin = 0, .framesPerStep = 1000, .first = 0}, false);
    sequencer.render(play, 0, 1200, heard);    // step 0; step 1 is swung to 1500
    sequencer.render(play, 3400, 6000, heard); // woke late: steps 1 and 2 went by; step 3 is swung to 3500
    std::vector<std::int64_t> frames;
    for (const auto& [track, frame, gain] : heard.notes)
        frames.push_back(frame);
    EXPECT_EQ(frames, (std::vector<std::int64_t>{0, 3500, 4000, 5500}));
    std::int64_t last = INT64_MIN;
    for (const auto& [frame, status, note] : heard.messages) {
        EXPECT_GE(frame, last) << "MIDI out of order";
        last = frame;
    }
    EXPECT_EQ(heard.messages.size(), 2u * 4 - 1) << "a note-on and its note-off for each note heard, but the last, held on";
}

// Steps far shorter than a frame, or a stall of hours: the steps inside are passed over, not walked one by
// one, and at most one step sounds on a frame.
TEST(Sequencer, ManyStepsAFrameAndALongStallCostNoMoreThanAStep)
{
    PlaySnapshot play;
    play.cells[0] = 0xFFFF;
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    Recorder heard;
    sequencer.start({.origin = 0, .framesPerStep = 0.0036, .first = 1}, true); // 99 999 999 BPM at 1/32
    sequencer.render(play, 0, 720, heard);
    EXPECT_EQ(heard.notes.size(), 720u) << "one step on each frame";
    const std::int64_t hours = 48000LL * 3600 * 5;
    sequencer.render(play, hours, hours + 10, heard); // would walk 4.8e12 steps one by one
    EXPECT_EQ(heard.notes.size(), 730u);
    EXPECT_EQ(std::get<1>(heard.notes.back()), hours + 9);
}

TEST(Sequencer, AMidiNoteEndsHalfAStepLaterOrBeforeTheSameNoteAgain)
{
    PlaySnapshot play;
    play.cells = CellsChecked({{1, 0}, {1, 1}, {2, 1}});
    play.midiNotes = {36, 40, 42, 46};
    play.swing = 75;     // step 1 half a step late: its note ends on step 2's frame
    play.length = 2;
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    Recorder heard;
    sequencer.start({.origin = 0, .framesPerStep = 1000, .first = 0}, false);
    sequencer.render(play, 0, 2001, heard);
    sequencer.stop(2100, heard);
    using Midi = std::tuple<std::int64_t, std::uint8_t, std::uint8_t>;
    const std::vector<Midi> expected{
        {0, 0x99, 36},    {500, 0x89, 36},                    // step 0
        {1500, 0x99, 36}, {1500, 0x99, 40},                   // step 1, swung
        {2000, 0x89, 36}, {2000, 0x89, 40}, {2000, 0x99, 36}, // its notes end before step 2's begins
        {2100, 0x89, 36},                                     // Stop ends what is held
    };
    EXPECT_EQ(heard.messages, expected);
    play.midiNotes = {36, 36, 42, 46}; // two tracks on one note: the second's note-on ends the first's
    play.swing = 50;
    Sequencer same;
    same.setMidiOut(true);
    Recorder twice;
    same.start({.origin = 0, .framesPerStep = 1000, .first = 1}, false);
    same.render(play, 0, 1, twice);
    EXPECT_EQ(twice.messages, (std::vector<Midi>{{0, 0x99, 36}, {0, 0x89, 36}, {0, 0x99, 36}}));
}

// A run that ends takes up no step and no clock tick from its end on, yet the hits of its last step come,
// a roll's and a late nudge's past the end too, in frame order, and then nothing more is due.
TEST(Sequencer, ARunThatEndsStillGivesItsLastStepsLaterHits)
{
    PlaySnapshot play;
    play.cells = CellsChecked({{1, 0}, {1, 3}, {2, 3}});
    play.length = 4;
    play.patterns[0].values[0][3] = {.ratchet = 4};
    play.patterns[0].values[1][3] = {.nudge = 50};
    Sequencer sequencer;
    Recorder heard;
    sequencer.start({.origin = 0, .framesPerStep = 1000, .first = 0, .end = 4}, true);
    std::int64_t ticks = 0;
    struct Ticks final : SequencerSink {
        Recorder& notes;
        std::int64_t& ticks;
        Ticks(Recorder& notes, std::int64_t& ticks) : notes(notes), ticks(ticks) {}
        void note(int track, std::int64_t frame, float gain, int layer) override { notes.note(track, frame, gain, layer); }
        void midi(std::int64_t, const std::uint8_t* bytes, int) override { ticks += bytes[0] == 0xF8 ? 1 : 0; }
    } sink(heard, ticks);
    sequencer.render(play, 0, 100'000, sink);
    std::vector<std::pair<int, std::int64_t>> notes;
    for (const auto& [track, frame, gain] : heard.notes)
        notes.emplace_back(track, frame);
    EXPECT_EQ(notes, (std::vector<std::pair<int, std::int64_t>>{{1, 0}, {1, 3000}, {1, 3250}, {1, 3500}, {2, 3500}, {1, 3750}}));
    EXPECT_EQ(ticks, 4 * 6) << "the clock's ticks through the last step, and none after";
    EXPECT_EQ(sequencer.nextFrame(play), std::nullopt);
}

} // namespace
