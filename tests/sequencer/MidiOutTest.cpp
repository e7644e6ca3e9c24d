// The MIDI clock a run sends when its setting changes while it plays: a receiver is never left running
// without ticks, and never gets ticks without a Start.
#include "sequencer/DrumEngine.h"
#include "sequencer/MidiOut.h"
#include "sequencer/StepClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An output that keeps the MIDI it is sent: each message's first byte.
class MidiKeeper final : public platform::AudioEngine {
public:
    // The vector belongs to the caller and must outlive this output, since sendMidi appends to it
    // by reference.
    std::vector<std::uint8_t>& sent;
    explicit MidiKeeper(std::vector<std::uint8_t>& into) : sent(into) {}

    platform::AudioResult createMasteringVoice(platform::MasteringVoice*&, platform::OutputKind) override { return platform::kAudioDeviceError; }
    platform::AudioResult createOfflineMasteringVoice(platform::MasteringVoice*&, int, int) override { return platform::kAudioDeviceError; }
    platform::AudioResult createSourceVoice(platform::SourceVoice*&, const platform::WaveFormat&, float) override
    {
        return platform::kAudioDeviceError;
    }
    std::string errorText() const override { return {}; }
    void renderOffline(std::span<float>) override {}
    bool sendMidi(std::int64_t, const std::uint8_t* bytes, int) override
    {
        // Data bytes are dropped, so a count of one status value cannot be inflated by a data byte
        // that happens to equal it.
        sent.push_back(bytes[0]);
        return true;
    }
};

struct ClockRun {
    // Members are destroyed in reverse order, so the list stands before the engine, whose output
    // refers to it, and the engine before the sender built on it.
    std::vector<std::uint8_t> sent;
    DrumEngine engine;
    MidiSender midi{engine};
    StepGrid grid{.run = 1, .anchored = true, .origin = 0, .fired = 0};
    ClockRun() { engine.audio = std::make_unique<MidiKeeper>(sent); }
    // 6000 frames is a 1/16 step at 120 BPM and 48 kHz: 48000 × 60 / 120 / 4.
    void step(std::int64_t index) { midi.clock(grid, index, 6000); }
    long count(std::uint8_t status) const { return std::count(sent.begin(), sent.end(), status); }
};

TEST(MidiClock, SwitchedOffMidRunItStopsAtOnceAndOnceOnly)
{
    ClockRun run; // 1/16: six ticks a step
    run.midi.start(run.grid, 6000);
    run.step(0);
    // By now the start and step 0 have sent 2 × 6 = 12 ticks, so the two steps after the switch
    // must add none.
    run.engine.midiClock.store(false);
    run.step(1);
    run.step(2);
    run.midi.stop();
    EXPECT_EQ(run.count(0xFA), 1);
    EXPECT_EQ(run.count(0xF8), 12) << "the first two steps' ticks, then none";
    EXPECT_EQ(run.count(0xFC), 1);
    EXPECT_EQ(run.sent.back(), 0xFC);
}

TEST(MidiClock, SwitchedOnMidRunItWaitsForTheNextStart)
{
    ClockRun run;
    run.engine.midiClock.store(false);
    run.midi.start(run.grid, 6000);
    // The run began with the clock off and sent no Start, so switching it on here must not bring
    // ticks into the middle of the run.
    run.engine.midiClock.store(true);
    run.step(0);
    run.midi.stop();
    EXPECT_TRUE(run.sent.empty()) << "ticks or Stop without a Start";
    run.midi.start(run.grid, 6000);
    run.step(0);
    run.midi.stop();
    // 0xF2 is MIDI's Song Position Pointer; it goes out ahead of the Start, 0xFA.
    EXPECT_EQ(run.sent.front(), 0xF2);
    EXPECT_EQ(run.count(0xFA), 1);
    EXPECT_EQ(run.count(0xF8), 12);
    EXPECT_EQ(run.sent.back(), 0xFC);
}

} // namespace
