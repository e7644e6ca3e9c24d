// The MIDI clock a run sends: where a receiver's bar line falls, what a stall does to it, and what
// happens when its setting changes while it plays (a receiver is never left running without ticks, and
// never gets ticks without a Continue).
#include "sequencer/DrumEngine.h"
#include "sequencer/MidiOut.h"
#include "sequencer/StepClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// An output that keeps the MIDI it is sent, with a first placeable frame the test moves.
class MidiKeeper final : public audio::AudioEngine {
public:
    struct Message {
        std::int64_t frame;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Message>& sent;
    std::int64_t placeable = 0;
    explicit MidiKeeper(std::vector<Message>& into) : sent(into) {}

    audio::AudioResult createMasteringVoice(audio::MasteringVoice*&, audio::OutputKind) override { return audio::kAudioDeviceError; }
    audio::AudioResult createOfflineMasteringVoice(audio::MasteringVoice*&, int, int) override { return audio::kAudioDeviceError; }
    audio::AudioResult createSourceVoice(audio::SourceVoice*&, const audio::WaveFormat&, float) override
    {
        return audio::kAudioDeviceError;
    }
    std::string errorText() const override { return {}; }
    void renderOffline(std::span<float>) override {}
    std::int64_t firstPlaceableFrame() const override { return placeable; }
    bool sendMidi(std::int64_t frame, const std::uint8_t* bytes, int size, audio::MidiLane) override
    {
        sent.push_back({frame, {bytes, bytes + size}});
        return true;
    }
};

struct ClockRun {
    std::vector<MidiKeeper::Message> sent;
    DrumEngine engine;
    MidiSender midi{engine};
    StepGrid grid{.run = 1, .anchored = true, .origin = 0, .fired = 0};
    double framesPerStep = 6000;
    explicit ClockRun(std::int32_t stepsPerBeat = 4)
    {
        engine.audio = std::make_unique<MidiKeeper>(sent);
        engine.stepsPerBeat = stepsPerBeat;
    }
    MidiKeeper& output() { return static_cast<MidiKeeper&>(*engine.audio); }
    void step(std::int64_t index) { midi.clock(grid, index, framesPerStep); }
    long count(std::uint8_t status) const
    {
        return std::count_if(sent.begin(), sent.end(), [&](const auto& message) { return message.bytes[0] == status; });
    }
};

// Counts as a receiver does: Song Position Pointer sets its place in sixteenths, Continue starts it, and
// each tick moves it on; the place of the tick on `frame`, in ticks.
std::optional<std::int64_t> ReceiverTickAt(const std::vector<MidiKeeper::Message>& sent, std::int64_t frame)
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
            const int clocksPerStep = 24 / stepsPerBeat;
            run.midi.start(run.grid, run.framesPerStep);
            for (std::int64_t index = 0; index < 40; ++index)
                run.step(index);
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
    ClockRun run; // 1/16: six ticks a step
    run.midi.start(run.grid, run.framesPerStep);
    run.step(0);
    run.step(1);
    run.output().placeable = 4 * 6000 + 2500; // the clock wakes again inside run step 4
    run.step(4);                              // ticks of step 5
    run.step(5);
    std::vector<std::int64_t> ticks;
    for (const auto& message : run.sent) {
        if (message.bytes[0] == 0xF8)
            ticks.push_back(message.frame);
    }
    std::vector<std::int64_t> expected;
    for (const std::int64_t k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})
        expected.push_back(k * 1000);
    for (std::int64_t k = 30; k < 42; ++k)
        expected.push_back(k * 1000);
    EXPECT_EQ(ticks, expected);
}

TEST(MidiClock, SwitchedOffMidRunItStopsAtOnceAndOnceOnly)
{
    ClockRun run; // 1/16: six ticks a step
    run.midi.start(run.grid, run.framesPerStep);
    run.step(0);
    run.engine.midiClock.store(false);
    run.step(1);
    run.step(2);
    run.midi.stop();
    EXPECT_EQ(run.count(0xFB), 1);
    EXPECT_EQ(run.count(0xF8), 12) << "the first two steps' ticks, then none";
    EXPECT_EQ(run.count(0xFC), 1);
    EXPECT_EQ(run.sent.back().bytes[0], 0xFC);
}

TEST(MidiClock, SwitchedOnMidRunItWaitsForTheNextStart)
{
    ClockRun run;
    run.engine.midiClock.store(false);
    run.midi.start(run.grid, run.framesPerStep);
    run.engine.midiClock.store(true);
    run.step(0);
    run.midi.stop();
    EXPECT_TRUE(run.sent.empty()) << "ticks or Stop without a Start";
    run.midi.start(run.grid, run.framesPerStep);
    run.step(0);
    run.midi.stop();
    EXPECT_EQ(run.sent.front().bytes[0], 0xF2);
    EXPECT_EQ(run.count(0xFB), 1);
    EXPECT_EQ(run.count(0xF8), 12);
    EXPECT_EQ(run.sent.back().bytes[0], 0xFC);
}

} // namespace
