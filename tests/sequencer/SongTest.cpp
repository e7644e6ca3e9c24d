// Songs and pattern switching in the one sequencer: a song's rows of patterns of different lengths, each
// step on its frame, and a pattern chosen while another plays taking over at the end of its pass.
#include "sequencer/DrumEngine.h"
#include "sequencer/SequencerCore.h"
#include "sequencer/SyncFollower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

constexpr double kFramesPerStep = 3000.25;
constexpr std::int64_t kOrigin = 500;

// Track, frame.
using Note = std::tuple<int, std::int64_t>;

struct Recorder final : SequencerSink {
    std::vector<Note> notes;
    void note(int track, std::int64_t frame, float, int) override { notes.emplace_back(track, frame); }
};

// Pattern p sounds on track p % 4 + 1, on its steps s where (s + p) % 3 is not 0: each tells itself
// apart by its track and its gaps.
bool Sounds(int pattern, int step)
{
    return (step + pattern) % 3 != 0;
}

PatternPlay PatternNumbered(int pattern, int length)
{
    PatternPlay made{.length = length};
    for (int step = 0; step < kStepsPerRow; ++step) {
        if (Sounds(pattern, step))
            CheckCell(made.cells, pattern % 4 + 1, step);
    }
    return made;
}

struct Row {
    int length;
    int repeats;
};

// A song of one pattern a row, pattern r on row r, with the first pattern chosen, as the window holds it.
PlaySnapshot SongOf(const std::vector<Row>& rows, double swing)
{
    PlaySnapshot play;
    play.swing = swing;
    play.playSong = true;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        play.patterns[row] = PatternNumbered(static_cast<int>(row), rows[row].length);
        play.song[row] = {.pattern = static_cast<std::uint8_t>(row), .repeats = static_cast<std::uint8_t>(rows[row].repeats)};
    }
    play.songRows = static_cast<int>(rows.size());
    play.chosen = 0;
    play.cells = play.patterns[0].cells;
    play.length = play.patterns[0].length;
    return play;
}

// Worked out row by row, as a musician counts the song: its step g on round((g + swing's shift) × step),
// the shift by the step's place in its own pattern.
std::vector<Note> ExpectedSong(const std::vector<Row>& rows, double swing, int loops)
{
    std::vector<Note> notes;
    std::int64_t g = 0;
    for (int loop = 0; loop < loops; ++loop) {
        for (std::size_t row = 0; row < rows.size(); ++row) {
            for (int repeat = 0; repeat < rows[row].repeats; ++repeat) {
                for (int step = 0; step < rows[row].length; ++step, ++g) {
                    const double late = step % 2 == 1 ? swing / 50 - 1 : 0;
                    if (Sounds(static_cast<int>(row), step))
                        notes.emplace_back(static_cast<int>(row) % 4 + 1,
                                           kOrigin + std::llround((static_cast<double>(g) + late) * kFramesPerStep));
                }
            }
        }
    }
    return notes;
}

TEST(Song, EveryStepOfEveryRowLandsOnItsFrame)
{
    struct Case {
        const char* what;
        std::vector<Row> rows;
        double swing;
        int loops;
    };
    std::vector<Row> everyLength;
    for (int length = 1; length <= kStepsPerRow; ++length)
        everyLength.push_back({length, 1});
    const Case cases[] = {
        {"one row of one step, repeated", {{1, 3}}, 50, 2},
        {"lengths 1 to 16 in turn", everyLength, 50, 2},
        {"repeats and swing across odd lengths", {{3, 2}, {16, 1}, {5, 3}}, 66, 3},
        {"a long row between short ones, swung", {{2, 1}, {16, 4}, {1, 2}}, 75, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlaySnapshot play = SongOf(c.rows, c.swing);
        const std::vector<Note> expected = ExpectedSong(c.rows, c.swing, c.loops);
        std::int64_t steps = 0;
        for (const Row& row : c.rows)
            steps += row.length * row.repeats;
        ASSERT_EQ(SongSteps(play), steps);
        Sequencer sequencer;
        sequencer.start({.origin = kOrigin, .framesPerStep = kFramesPerStep, .first = 0}, false);
        Recorder heard;
        // The last step's swing may move it up to three quarters of a step late: the range covers it
        // and ends before the next loop's first step.
        const std::int64_t end = kOrigin + std::llround((static_cast<double>(steps * c.loops) - 0.1) * kFramesPerStep);
        for (std::int64_t begin = 0; begin < end; begin += 256)
            sequencer.render(play, begin, std::min(begin + 256, end), heard);
        EXPECT_EQ(heard.notes, expected);
    }
}

TEST(Song, AStepOfTheSongIsFoundInItsRow)
{
    // Bars at 1/16 are 16 steps: a transport on bar 2 stands on step 16 of the song.
    const PlaySnapshot play = SongOf({{8, 1}, {4, 3}, {16, 2}}, 50);
    struct Case {
        std::int64_t index;
        int row;
        std::int64_t place;
    };
    for (const Case c : {Case{0, 0, 0}, Case{7, 0, 7}, Case{8, 1, 0}, Case{16, 1, 0}, Case{19, 1, 3}, Case{20, 2, 0},
                         Case{51, 2, 15}, Case{52, 0, 0}, Case{52 + 9, 1, 1}, Case{-1, 2, 15}}) {
        const StepPlace place = SongPlaceOf(play, c.index);
        EXPECT_EQ(place.row, c.row) << "step " << c.index;
        EXPECT_EQ(place.pattern, c.row) << "step " << c.index;
        EXPECT_EQ(place.place, c.place) << "step " << c.index;
    }
}

// JACK's transport, located by a master into the middle of row 2, plays the row that falls there: bar
// and beat map onto the song's steps as onto a pattern's.
TEST(Song, ATransportLocatedIntoARowPlaysThatRow)
{
    DrumEngine engine; // 120 BPM at 1/16: 6000 frames a step
    engine.play.edit([](PlaySnapshot& play) { play = SongOf({{8, 1}, {4, 3}}, 50); });
    struct Placed final : SequencerSink {
        std::vector<StepPlace> places;
        void step(int, std::int64_t, const StepPlace& place) override { places.push_back(place); }
        void note(int, std::int64_t, float, int) override {}
    } placed;
    Sequencer sequencer;
    SyncFollower follower(engine, SyncSource::Jack,
                          {.playNote = [](int, std::int64_t, int) {},
                           .fireStep =
                               [&](std::int64_t index, std::int64_t frame, double framesPerStep) {
                                   sequencer.playStep(engine.play.draft(), index, frame, framesPerStep, 48000, placed);
                               },
                           .started = [] {},
                           .stopped = [] {}});
    constexpr int kCycle = 256;
    constexpr std::int64_t kLocated = 13 * 6000; // step 13: row 2's second pass, its step 1
    using Motion = audio::TransportPosition::Motion;
    auto at = [](Motion motion, std::int64_t frame) {
        return audio::TransportPosition{.motion = motion, .hasBeats = true, .beats = static_cast<double>(frame) / 24000.0,
                                           .beatsPerMinute = 120, .transportFrame = frame};
    };
    follower.take({.kind = audio::IncomingEvent::Kind::Transport, .frame = 0, .cycleFrames = kCycle, .transport = at(Motion::Starting, kLocated)});
    for (int cycle = 1; cycle < 9 * 6000 / kCycle; ++cycle)
        follower.take({.kind = audio::IncomingEvent::Kind::Transport, .frame = cycle * kCycle, .cycleFrames = kCycle,
                       .transport = at(Motion::Rolling, kLocated + (cycle - 1) * kCycle)});
    ASSERT_GE(placed.places.size(), 8u);
    for (std::size_t n = 0; n < 8; ++n) {
        const std::int64_t song = 13 + static_cast<std::int64_t>(n);
        const StepPlace expected = SongPlaceOf(engine.play.draft(), song);
        EXPECT_EQ(placed.places[n].songPlace, song % 20) << "step " << n;
        EXPECT_EQ(placed.places[n].row, expected.row) << "step " << n;
        EXPECT_EQ(placed.places[n].place, expected.place) << "step " << n;
    }
    EXPECT_EQ(placed.places.front().row, 1);
    EXPECT_EQ(placed.places.front().place, 1);
    EXPECT_EQ(placed.places[7].row, 0) << "after the last row the song starts again at row 1";
}

// An incoming MIDI clock's Song Position Pointer with Continue places the song as a transport does.
TEST(Song, ASongPositionWithContinuePlaysTheRowThatFallsThere)
{
    DrumEngine engine;
    engine.play.edit([](PlaySnapshot& play) { play = SongOf({{8, 1}, {4, 3}}, 50); });
    std::vector<std::int64_t> fired;
    SyncFollower follower(engine, SyncSource::Midi,
                          {.playNote = [](int, std::int64_t, int) {},
                           .fireStep = [&](std::int64_t index, std::int64_t, double) { fired.push_back(index); },
                           .started = [] {},
                           .stopped = [] {}});
    auto midi = [](std::int64_t frame, std::initializer_list<std::uint8_t> bytes) {
        audio::IncomingEvent event{.kind = audio::IncomingEvent::Kind::Midi, .frame = frame, .cycleFrames = 256,
                                   .size = static_cast<std::uint8_t>(bytes.size())};
        std::copy(bytes.begin(), bytes.end(), event.bytes.begin());
        return event;
    };
    follower.take(midi(0, {0xF2, 13, 0})); // the 14th sixteenth: row 2's second pass, its step 1
    follower.take(midi(10, {0xFB}));
    for (int tick = 0; tick < 12; ++tick)
        follower.take(midi(1000 + tick * 1000, {0xF8}));
    ASSERT_EQ(fired, (std::vector<std::int64_t>{13, 14}));
    const Sequencer sequencer;
    const StepPlace place = sequencer.placeOf(engine.play.draft(), fired.front());
    EXPECT_EQ(place.row, 1);
    EXPECT_EQ(place.place, 1);
}

// The MIDI clock sent runs on across rows, and its Song Position Pointer is the place in the song.
TEST(Song, TheMidiClockSentTellsThePlaceInTheSong)
{
    PlaySnapshot play = SongOf({{8, 1}, {4, 3}}, 50);
    struct Messages final : SequencerSink {
        std::vector<std::vector<std::uint8_t>> sent;
        void note(int, std::int64_t, float, int) override {}
        void midi(std::int64_t, const std::uint8_t* bytes, int size) override { sent.emplace_back(bytes, bytes + size); }
    } messages;
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    sequencer.start({.origin = kOrigin, .framesPerStep = kFramesPerStep, .first = 13}, true);
    sequencer.render(play, 0, kOrigin + std::llround(30 * kFramesPerStep), messages);
    const std::vector<std::uint8_t> position{0xF2, 13, 0};
    ASSERT_FALSE(messages.sent.empty());
    EXPECT_EQ(messages.sent.front(), position) << "step 13 of the song, not step 1 of its pattern";
    const auto ticks = std::count(messages.sent.begin(), messages.sent.end(), std::vector<std::uint8_t>{0xF8});
    EXPECT_GE(ticks, 29 * 6) << "the clock runs on past the end of the song and into row 1";
}

TEST(PatternSwitch, AChosenPatternStartsRightAfterTheLastStepOfThePassUnderWay)
{
    // Pattern 0 plays from the window's Start (step 1 first); pattern 1, five steps long, is chosen
    // while its second pass plays, and every playing length hands over at the end of that pass.
    constexpr std::int64_t kRendered = 40;
    constexpr int kNext = 5;
    for (int length = 1; length <= kStepsPerRow; ++length) {
        SCOPED_TRACE(testing::Message() << "a pattern of " << length << " steps playing");
        PlaySnapshot play;
        play.cells = PatternNumbered(0, length).cells;
        play.length = length;
        play.patterns[1] = PatternNumbered(1, kNext);
        Sequencer sequencer;
        sequencer.start({.origin = kOrigin, .framesPerStep = kFramesPerStep, .first = 1}, false);
        Recorder heard;
        // Chosen a third of the way into the pass after the first.
        const std::int64_t chosenAt = length + 1 + length / 3;
        const std::int64_t chosenFrame = kOrigin + std::llround((static_cast<double>(chosenAt - 1) + 0.5) * kFramesPerStep);
        const std::int64_t end = kOrigin + std::llround((static_cast<double>(kRendered) - 0.5) * kFramesPerStep);
        for (std::int64_t begin = 0; begin < end; begin += 128) {
            if (begin >= chosenFrame && play.chosen == 0) {
                // As the window chooses: the chosen pattern's cells come to the top, the other's go back.
                play.patterns[0] = PatternOf(play, 0);
                play.chosen = 1;
                const PatternPlay next = play.patterns[1];
                play.cells = next.cells;
                play.length = next.length;
                play.accents = next.accents;
            }
            sequencer.render(play, begin, std::min(begin + 128, end), heard);
        }
        // The first step sounded after the choice is seen decides: the pass it is in is played out.
        std::int64_t firstAfter = 1;
        while (kOrigin + std::llround(static_cast<double>(firstAfter - 1) * kFramesPerStep) < (chosenFrame + 127) / 128 * 128)
            ++firstAfter;
        const std::int64_t switchAt = (firstAfter + length - 1) / length * length;
        std::vector<Note> expected;
        for (std::int64_t index = 1; index <= kRendered; ++index) {
            const auto frame = kOrigin + std::llround(static_cast<double>(index - 1) * kFramesPerStep);
            const int pattern = index < switchAt ? 0 : 1;
            const std::int64_t place = index < switchAt ? index % length : (index - switchAt) % kNext;
            if (Sounds(pattern, static_cast<int>(place)))
                expected.emplace_back(pattern + 1, frame);
        }
        EXPECT_EQ(heard.notes, expected);
        EXPECT_EQ(sequencer.placeOf(play, kRendered).pattern, 1);
    }
}

} // namespace

namespace {

// A new run another program starts plays the chosen pattern from the source's top, whatever the run
// before was playing.
TEST(PatternSwitch, ARunAnotherProgramStartsPlaysTheChosenPatternFromItsTop)
{
    PlaySnapshot play;
    play.cells = PatternNumbered(0, 8).cells;
    play.length = 8;
    play.patterns[1] = PatternNumbered(1, 4);
    Sequencer sequencer;
    struct Placed final : SequencerSink {
        std::vector<StepPlace> places;
        void step(int, std::int64_t, const StepPlace& place) override { places.push_back(place); }
        void note(int, std::int64_t, float, int) override {}
    } placed;
    for (std::int64_t index = 0; index < 3; ++index)
        sequencer.playStep(play, index, index * 6000, 6000, 48000, placed);
    play.patterns[0] = PatternOf(play, 0);
    play.chosen = 1;
    play.cells = play.patterns[1].cells;
    play.length = play.patterns[1].length;
    sequencer.startFollowing(); // the source stopped, and starts again from its top
    sequencer.playStep(play, 0, 100000, 6000, 48000, placed);
    ASSERT_EQ(placed.places.size(), 4u);
    EXPECT_EQ(placed.places[2].pattern, 0);
    EXPECT_EQ(placed.places[3].pattern, 1);
    EXPECT_EQ(placed.places[3].place, 0);
}

} // namespace
