// Each step its own, through the one sequencer on the own tempo: velocity, nudge with swing, rolls,
// conditions over the passes, and chances drawn the same every time; and MIDI out with every hit.
#include "sequencer/SequencerCore.h"
#include "../CheckedCells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

namespace {

// Track, frame, gain.
using Note = std::tuple<int, std::int64_t, float>;

struct Recorder final : SequencerSink {
    std::vector<Note> notes;
    std::vector<std::tuple<std::int64_t, std::uint8_t, std::uint8_t, std::uint8_t>> sent; // frame, status, note, velocity
    void note(int track, std::int64_t frame, float gain, int) override { notes.emplace_back(track, frame, gain); }
    void midi(std::int64_t frame, const std::uint8_t* bytes, int size) override
    {
        if (size == 3)
            sent.emplace_back(frame, bytes[0], bytes[1], bytes[2]);
    }
};

// Track 1 on step 0 and step 3 of a 4-step pattern; `values` on step 3.
PlaySnapshot OneStep(const StepValues& values, double swing = 50)
{
    PlaySnapshot play;
    play.length = 4;
    play.swing = swing;
    play.cells = CellsChecked({{1, 0}, {1, 3}});
    play.patterns[0].values[0][3] = values;
    return play;
}

std::vector<Note> Render(const PlaySnapshot& play, double framesPerStep, std::int64_t steps, std::int64_t chunk = 256)
{
    Sequencer sequencer;
    sequencer.start({.origin = 1000, .framesPerStep = framesPerStep, .first = 0}, false);
    Recorder heard;
    const std::int64_t end = 1000 + std::llround(static_cast<double>(steps) * framesPerStep);
    for (std::int64_t begin = 0; begin < end; begin += chunk)
        sequencer.render(play, begin, std::min(begin + chunk, end), heard);
    return heard.notes;
}

TEST(StepValues, VelocityNudgeAndRollsPutEachHitOnItsFrameAtItsGain)
{
    // At 1/32 at 44.1 kHz and 120 BPM: 2756.25 frames a step. Step 3 is the second of a pair, swung.
    const double step = 44100.0 * 60 / (120 * 8);
    struct Case {
        const char* what;
        StepValues values;
        double swing;
        std::vector<double> hits; // step 3's hits, in steps from the origin
        float gain;
    };
    const Case cases[] = {
        {"velocity 50", {.velocity = 50}, 50, {3}, 0.5f},
        {"velocity 127", {.velocity = 127}, 50, {3}, 1.27f},
        {"nudged +50, swung 60 %", {.nudge = 50}, 60, {3 + 0.2 + 0.5}, 1.0f},
        {"nudged -50, swung 60 %", {.nudge = -50}, 60, {3 + 0.2 - 0.5}, 1.0f},
        {"rolled twice", {.ratchet = 2}, 50, {3, 3.5}, 1.0f},
        {"rolled three times", {.ratchet = 3}, 50, {3, 3 + 1.0 / 3, 3 + 2.0 / 3}, 1.0f},
        {"rolled four times, nudged -25 and swung 75 %, at velocity 80", {.velocity = 80, .nudge = -25, .ratchet = 4}, 75,
         {3.25, 3.5, 3.75, 4.0}, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Note> expected;
        for (int pass = 0; pass < 3; ++pass) {
            expected.emplace_back(1, 1000 + std::llround(pass * 4 * step), 1.0f);
            for (const double hit : c.hits)
                expected.emplace_back(1, 1000 + std::llround((pass * 4 + hit) * step), c.gain);
        }
        // Three passes, and the range a step past them; frames in every chunk size alike.
        for (const std::int64_t chunk : {std::int64_t{1}, std::int64_t{256}, std::int64_t{100000}}) {
            std::vector<Note> heard = Render(OneStep(c.values, c.swing), step, 13, chunk);
            heard.resize(std::min(heard.size(), expected.size()));
            EXPECT_EQ(heard, expected) << "chunks of " << chunk;
        }
    }
}

TEST(StepValues, ANegativeNudgeOnTheFirstStepPlaysAtTheRunsStart)
{
    PlaySnapshot play;
    play.length = 4;
    play.cells = CellsChecked({{2, 0}});
    play.patterns[0].values[1][0].nudge = -30;
    const std::vector<Note> heard = Render(play, 6000, 8);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(std::get<1>(heard[0]), 1000) << "the run's start";
    EXPECT_EQ(std::get<1>(heard[1]), 1000 + std::llround((4 - 0.3) * 6000)) << "the next passes are nudged";
    EXPECT_EQ(std::get<1>(heard[2]), 1000 + std::llround((8 - 0.3) * 6000));
}

TEST(StepValues, ConditionsPlayOnTheirPassesCountedFromThePatternsStart)
{
    using Kind = StepCondition::Kind;
    struct Case {
        const char* what;
        StepCondition condition;
        std::vector<int> passes; // of 8, from 1
    };
    const Case cases[] = {
        {"always", {}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1:2", {.kind = Kind::Every, .pass = 1, .every = 2}, {1, 3, 5, 7}},
        {"2:2", {.kind = Kind::Every, .pass = 2, .every = 2}, {2, 4, 6, 8}},
        {"3:4", {.kind = Kind::Every, .pass = 3, .every = 4}, {3, 7}},
        {"8:8", {.kind = Kind::Every, .pass = 8, .every = 8}, {8}},
        {"1:1", {.kind = Kind::Every, .pass = 1, .every = 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"first", {.kind = Kind::First}, {1}},
        {"!first", {.kind = Kind::NotFirst}, {2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaySnapshot play;
        play.length = 3;
        play.cells = CellsChecked({{3, 1}});
        play.patterns[0].values[2][1].condition = c.condition;
        std::vector<int> passes;
        for (const Note& note : Render(play, 1000, 3 * 8))
            passes.push_back(static_cast<int>((std::get<1>(note) - 1000) / 3000) + 1);
        EXPECT_EQ(passes, c.passes);
    }
}

// Chances: the same seed draws the same, another seed otherwise, and over many passes the count of a
// 30 % step lies within its binomial bounds.
TEST(StepValues, ChancesAreDrawnTheSameEveryTimeAndHoldTheirOdds)
{
    PlaySnapshot play;
    play.length = 16;
    for (int step = 0; step < kStepsPerRow; ++step) {
        CheckCell(play.cells, 1, step);
        play.patterns[0].values[0][static_cast<std::size_t>(step)].probability = 30;
    }
    constexpr int kPasses = 200;
    play.seed = 7;
    const std::vector<Note> first = Render(play, 100, 16 * kPasses);
    EXPECT_EQ(Render(play, 100, 16 * kPasses, 4096), first) << "the same draws, however the range is cut";
    play.seed = 8;
    EXPECT_NE(Render(play, 100, 16 * kPasses), first) << "another seed, other draws";
    // 3200 draws at p = 0.3: mean 960, standard deviation 25.9; five of them either way.
    EXPECT_GT(first.size(), 960u - 130u);
    EXPECT_LT(first.size(), 960u + 130u);
    play.patterns[0].values[0][5].probability = 0;
    for (const Note& note : Render(play, 100, 16 * kPasses))
        EXPECT_NE((std::get<1>(note) - 1000) % 1600, 500) << "0 % never plays";
}

// MIDI out: every hit of a roll sends its own note on its frame, at the step's velocity (127 when
// accented), each ending before the next.
TEST(StepValues, MidiOutSendsEveryHitOnItsFrameWithItsVelocity)
{
    PlaySnapshot play = OneStep({.velocity = 60, .ratchet = 3});
    play.accents = 1u << 0;
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    sequencer.start({.origin = 0, .framesPerStep = 6000, .first = 0}, false);
    Recorder heard;
    sequencer.render(play, 0, 4 * 6000, heard);
    using Sent = std::tuple<std::int64_t, std::uint8_t, std::uint8_t, std::uint8_t>;
    const std::vector<Sent> expected{
        {0, 0x99, 36, 127},     {3000, 0x89, 36, 0},     {18000, 0x99, 36, 60}, {19000, 0x89, 36, 0},
        {20000, 0x99, 36, 60},  {21000, 0x89, 36, 0},    {22000, 0x99, 36, 60}, {23000, 0x89, 36, 0},
    };
    EXPECT_EQ(heard.sent, expected);
}

} // namespace
