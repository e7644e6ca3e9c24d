// The MIDI clock a run sends: where a receiver's bar line falls, what a stall does to it, and what
// happens when its setting changes while it plays (a receiver is never left running without ticks, and
// never gets ticks without a Continue).
#include "sequencer/SequencerCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

struct Message {
    std::int64_t frame;
    std::vector<std::uint8_t> bytes;
};

// Keeps the MIDI the sequencer gives.
struct MidiKeeper final : SequencerSink {
    std::vector<Message> sent;
    void note(int, std::int64_t, float, int) override {}
    void midi(std::int64_t frame, const std::uint8_t* bytes, int size) override { sent.push_back({frame, {bytes, bytes + size}}); }
};

// A run of the window's Start on the own tempo: pattern step 1 on frame 0.
struct ClockRun {
    PlaySnapshot play;
    Sequencer sequencer;
    MidiKeeper keeper;
    std::vector<Message>& sent = keeper.sent;
    double framesPerStep = 6000;
    explicit ClockRun(std::int32_t stepsPerBeat = 4)
    {
        play.stepsPerBeat = stepsPerBeat;
        sequencer.setMidiOut(true);
        play.midiClock = true;
    }
    void start() { sequencer.start({.origin = 0, .framesPerStep = framesPerStep, .first = 1}, play.midiClock); }
    void render(std::int64_t begin, std::int64_t end) { sequencer.render(play, begin, end, keeper); }
    long count(std::uint8_t status) const
    {
        return std::count_if(sent.begin(), sent.end(), [&](const auto& message) { return message.bytes[0] == status; });
    }
};

// Counts as a receiver does: Song Position Pointer sets its place in sixteenths, Continue starts it, and
// each tick moves it on; the place of the tick on `frame`, in ticks.
std::optional<std::int64_t> ReceiverTickAt(const std::vector<Message>& sent, std::int64_t frame)
{
    std::optional<std::int64_t> position;
    std::int64_t pointer = 0;
    for (const auto& message : sent) {
        if (message.bytes[0] == 0xF2)
            pointer = message.bytes[1] | message.bytes[2] << 7;
        else if (message.bytes[0] == 0xFB)
            position = 6 * pointer - 1; // the first tick after Continue is the pointer's place
        else if (message.bytes[0] == 0xF8 && position) {
            ++*position;
            if (message.frame == frame)
                return position;
        }
    }
    return std::nullopt;
}

// The window's Start plays step 1 first; whatever the resolution and length, a receiver that counts from
// what it is sent stands on a whole pattern whenever step 0 plays, and its ticks lie on the straight grid.
TEST(MidiClock, AReceiverStandsOnAWholePatternAtEveryStepZero)
{
    for (const std::int32_t stepsPerBeat : {1, 2, 4, 8}) {
        for (const std::int32_t length : {16, 7, 1}) {
            SCOPED_TRACE(testing::Message() << stepsPerBeat << " steps a beat, " << length << " steps");
            ClockRun run(stepsPerBeat);
            run.framesPerStep = 6001.5;
            run.play.length = length;
            const int clocksPerStep = 24 / stepsPerBeat;
            run.start();
            run.render(0, std::llround(40 * run.framesPerStep));
            ASSERT_GE(run.count(0xFB), 1);
            EXPECT_EQ(run.count(0xFB), 1) << "one Continue";
            EXPECT_EQ(run.count(0xFA), 0) << "Start would put the bar line on step 1";
            int checked = 0;
            for (std::int64_t index = 0; index < 40; ++index) {
                if ((index + 1) % length != 0)
                    continue; // run step `index` plays pattern step (index + 1) % length
                const auto frame = std::llround(static_cast<double>(index) * run.framesPerStep);
                if (const auto position = ReceiverTickAt(run.sent, frame)) {
                    EXPECT_EQ(*position % (length * clocksPerStep), 0) << "run step " << index;
                    ++checked;
                }
            }
            EXPECT_GE(checked, 2);
            std::int64_t tick = -1, lastFrame = -1;
            for (const auto& message : run.sent) {
                if (message.bytes[0] != 0xF8)
                    continue;
                const auto k = std::llround(static_cast<double>(message.frame) * clocksPerStep / run.framesPerStep);
                EXPECT_EQ(message.frame, std::llround(static_cast<double>(k) / clocksPerStep * run.framesPerStep));
                EXPECT_GT(k, tick) << "ticks in order, one a frame";
                EXPECT_GT(message.frame, lastFrame);
                tick = k;
                lastFrame = message.frame;
            }
        }
    }
}

// A stall of the step clock loses the ticks whose frames went by; none is sent late, and every later tick
// keeps its frame.
TEST(MidiClock, AStallLosesItsTicksAndTheRestKeepTheirFrames)
{
    ClockRun run; // 1/16: six ticks a step, a tick every 1000 frames
    run.start();
    run.render(0, 18000);
    run.render(26500, 42000); // the clock wakes again inside run step 4
    std::vector<std::int64_t> ticks;
    for (const auto& message : run.sent) {
        if (message.bytes[0] == 0xF8)
            ticks.push_back(message.frame);
    }
    std::vector<std::int64_t> expected;
    for (std::int64_t k = 0; k < 18; ++k)
        expected.push_back(k * 1000);
    for (std::int64_t k = 27; k < 42; ++k)
        expected.push_back(k * 1000);
    EXPECT_EQ(ticks, expected);
}

TEST(MidiClock, SwitchedOffMidRunItStopsAtOnceAndOnceOnly)
{
    ClockRun run; // 1/16: six ticks a step
    run.start();
    run.render(0, 6000);
    run.play.midiClock = false;
    run.render(6000, 18000);
    run.sequencer.stop(18000, run.keeper);
    EXPECT_EQ(run.count(0xFB), 1);
    EXPECT_EQ(run.count(0xF8), 6) << "the first step's ticks, then none";
    EXPECT_EQ(run.count(0xFC), 1);
    EXPECT_EQ(run.sent.back().bytes[0], 0xFC);
    EXPECT_EQ(run.sent.back().frame, 6000) << "Stop where the next tick would have been";
}

TEST(MidiClock, SwitchedOnMidRunItWaitsForTheNextStart)
{
    ClockRun run;
    run.play.midiClock = false;
    run.start();
    run.play.midiClock = true;
    run.render(0, 6000);
    run.sequencer.stop(6000, run.keeper);
    EXPECT_TRUE(run.sent.empty()) << "ticks or Stop without a Start";
    run.start();
    run.render(6000, 12000);
    run.sequencer.stop(12000, run.keeper);
    EXPECT_EQ(run.sent.front().bytes[0], 0xF2);
    EXPECT_EQ(run.count(0xFB), 1);
    EXPECT_EQ(run.count(0xF8), 6);
    EXPECT_EQ(run.sent.back().bytes[0], 0xFC);
}

} // namespace
