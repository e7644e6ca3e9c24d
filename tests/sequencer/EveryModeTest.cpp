// One pattern, played by each mode that fires steps: its own clock, an incoming MIDI clock and JACK's
// transport at the same tempo. Each pass must sound the same notes with the same gains and the same
// swing, whoever gives the beat.
#include "sequencer/DrumEngine.h"
#include "sequencer/SequencerCore.h"
#include "sequencer/StepClock.h"
#include "sequencer/SyncFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace {

constexpr int kRate = 48000;                // the grid's rate without an output
constexpr double kFramesPerStep = 6000;     // 120 BPM at 1/16
constexpr std::int32_t kLength = 7;         // odd: the swing's pairs restart with each pass
constexpr double kSwing = 60;               // the second of each pair a fifth of a step late
constexpr int kCycle = 256;

// What one pass of the pattern sounded: per pattern step, each note's track, gain and its distance from
// the step's straight frame.
using Note = std::tuple<int, float, std::int64_t>;
using Pass = std::map<int, std::vector<Note>>;

struct Heard {
    Pass firstPass;     // the first pass that began on step 0
    int passes = 0;     // passes begun on step 0 so far
    int step = -1;
    std::int64_t straight = 0; // the straight frame of the step being fired

    StepActions Actions()
    {
        return {
            .playNote =
                [this](int track, std::int64_t frame, float gain) {
                    if (passes == 1)
                        firstPass[step].push_back({track, gain, frame - straight});
                },
            .stepFired =
                [this](int fired, std::int64_t, const StepPlace&) {
                    step = fired;
                    passes += fired == 0 ? 1 : 0;
                },
        };
    }

    static CellRows Cells()
    {
        CellRows cells{};
        for (const int step : {0, 1, 3, 5})
            CheckCell(cells, 1, step);
        for (const int step : {2, 3, 6})
            CheckCell(cells, 2, step);
        return cells;
    }
};

void SetUpEngine(DrumEngine& engine)
{
    engine.play.edit([&](PlaySnapshot& play) {
        play.stepsPerBeat = 4;
        play.beatsPerMinute = 120;
        play.length = kLength;
        play.swing = kSwing;
        play.accents = static_cast<std::uint16_t>((1u << 1) | (1u << 6));
        play.accentGain = 2.0f;
        play.cells = Heard::Cells();
    });
}

// The drum machine's own clock, checked every millisecond as its thread would be, from Start.
Pass OwnClock()
{
    DrumEngine engine;
    SetUpEngine(engine);
    engine.stepPosition = 1; // Start plays step 1 first
    Heard heard;
    StepGrid grid;
    StepActions actions = heard.Actions();
    std::int64_t fired = 0;
    actions.stepFired = [&heard, &grid, &fired, stepFired = actions.stepFired](int step, std::int64_t frame, const StepPlace& place) {
        heard.straight = grid.sequencer.tempo().origin + std::llround(static_cast<double>(fired++) * kFramesPerStep);
        stepFired(step, frame, place);
    };
    const platform::Ticks millisecond = platform::TickFrequency() / 1000;
    for (platform::Ticks now = 1000 * millisecond; now < 5000 * millisecond; now += millisecond)
        CheckStep(engine, grid, now, actions);
    return heard.firstPass;
}

// A follower's steps fire as the program's follower thread fires them: through the sequencer, the
// source's step `index` being that step of the pattern from its top.
struct Firing {
    DrumEngine& engine;
    Heard& heard;
    StepActions actions = heard.Actions();
    StepSink sink{actions};
    Sequencer sequencer;

    FollowActions Actions()
    {
        return {
            .playNote = [](int, std::int64_t, float) {},
            .fireStep =
                [this](std::int64_t index, std::int64_t frame, double framesPerStep) {
                    heard.straight = frame;
                    sequencer.playStep(*engine.play.read(PlayState::Reader::Follower), index, frame, framesPerStep, sink);
                },
            .started = [this] { engine.playing = true; },
            .stopped = [this] { engine.playing = false; },
        };
    }
};

audio::IncomingEvent Clock(std::int64_t frame, std::uint8_t status)
{
    return {.kind = audio::IncomingEvent::Kind::Midi, .frame = frame, .cycleFrames = kCycle, .bytes = {status}, .size = 1};
}

Pass MidiClock()
{
    DrumEngine engine;
    SetUpEngine(engine);
    Heard heard;
    Firing firing{.engine = engine, .heard = heard};
    SyncFollower follower(engine, SyncSource::Midi, firing.Actions());
    follower.take(Clock(900, 0xFA));
    for (int tick = 0; tick < 6 * 40; ++tick)
        follower.take(Clock(1000 + std::llround(tick * kFramesPerStep / 6), 0xF8));
    return heard.firstPass;
}

Pass JackTransport()
{
    DrumEngine engine;
    SetUpEngine(engine);
    Heard heard;
    Firing firing{.engine = engine, .heard = heard};
    SyncFollower follower(engine, SyncSource::Jack, firing.Actions());
    auto at = [](audio::TransportPosition::Motion motion, std::int64_t frame) {
        return audio::TransportPosition{.motion = motion, .hasBeats = true, .beats = std::floor(frame / 24000.0 * 1920) / 1920,
                                           .beatsPerMinute = 120, .transportFrame = frame};
    };
    using Motion = audio::TransportPosition::Motion;
    follower.take({.kind = audio::IncomingEvent::Kind::Transport, .frame = 777, .cycleFrames = kCycle, .transport = at(Motion::Starting, 0)});
    for (int cycle = 1; cycle < 40 * 6000 / kCycle; ++cycle)
        follower.take({.kind = audio::IncomingEvent::Kind::Transport, .frame = 777 + cycle * kCycle, .cycleFrames = kCycle,
                       .transport = at(Motion::Rolling, (cycle - 1) * kCycle)});
    return heard.firstPass;
}

TEST(EveryMode, ThePatternSoundsTheSameWhoeverGivesTheBeat)
{
    // What a pass must sound: the checked cells, accents doubled, every second step of a pair swung.
    Pass expected;
    for (int step = 0; step < kLength; ++step) {
        const float gain = step == 1 || step == 6 ? 2.0f : 1.0f;
        const std::int64_t swing = step % 2 != 0 ? std::llround((kSwing / 50 - 1) * kFramesPerStep) : 0;
        for (const int track : {1, 2}) {
            if (IsCellChecked(Heard::Cells(), track, step))
                expected[step].push_back({track, gain, swing});
        }
    }
    ASSERT_EQ(expected.size(), 6u) << "step 4 sounds nothing";
    EXPECT_EQ(OwnClock(), expected) << "its own clock";
    EXPECT_EQ(MidiClock(), expected) << "an incoming MIDI clock";
    EXPECT_EQ(JackTransport(), expected) << "JACK's transport";
}

} // namespace
