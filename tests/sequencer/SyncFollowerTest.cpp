// Following other programs: notes from midi_in, an incoming MIDI clock, and JACK's transport with and
// without a timebase master, fed as the output hands them over, cycle by cycle.
#include "sequencer/DrumEngine.h"
#include "sequencer/SyncFollower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using audio::IncomingEvent;
using Motion = audio::TransportPosition::Motion;

constexpr int kRate = 48000; // the grid's rate without an output
constexpr int kCycle = 256;

struct Played {
    int track;
    std::int64_t frame;
    int velocity;
};

struct Step {
    std::int64_t index;
    std::int64_t frame;
    double framesPerStep = 0;
};

// Everything the follower did, in order.
struct FollowRecord {
    std::vector<Played> notes;
    std::vector<Step> steps;
    int starts = 0;
    int stops = 0;
    std::vector<double> tempos;

    FollowActions Actions()
    {
        return {
            .playNote = [this](int track, std::int64_t frame, int velocity) { notes.push_back({track, frame, velocity}); },
            .fireStep = [this](std::int64_t index, std::int64_t frame, double framesPerStep) { steps.push_back({index, frame, framesPerStep}); },
            .started = [this] { ++starts; },
            .stopped = [this] { ++stops; },
            .tempoFollowed = [this](double beatsPerMinute) { tempos.push_back(beatsPerMinute); },
        };
    }
};

IncomingEvent Midi(std::int64_t frame, std::vector<std::uint8_t> bytes)
{
    IncomingEvent event{.kind = IncomingEvent::Kind::Midi, .frame = frame, .cycleFrames = kCycle,
                        .size = static_cast<std::uint8_t>(bytes.size())};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        event.bytes[i] = bytes[i];
    return event;
}

IncomingEvent Transport(std::int64_t frame, audio::TransportPosition position)
{
    return {.kind = IncomingEvent::Kind::Transport, .frame = frame, .cycleFrames = kCycle, .transport = position};
}

TEST(SyncFollower, MidiNotesPlayTheirTracksOneCycleAfterArrivingAtTheirVelocity)
{
    DrumEngine engine;
    engine.play.edit([&](PlaySnapshot& play) { play.midiNotes[2] = 38; }); // tracks 2 and 3 share the snare's note
    FollowRecord record;
    SyncFollower follower(engine, SyncSource::Own, record.Actions());
    follower.take(Midi(1000, {0x99, 36, 127}));  // channel 10
    follower.take(Midi(1100, {0x92, 38, 64}));   // channel 3: any channel plays
    follower.take(Midi(1200, {0x99, 42, 0}));    // velocity 0 is a note-off
    follower.take(Midi(1300, {0x89, 46, 100}));  // a note-off
    follower.take(Midi(1400, {0x99, 50, 100}));  // no track's note
    follower.take(Midi(1500, {0xFA}));           // a clock's Start, not followed
    follower.take(Midi(1600, {0x99, 46}));       // cut short

    ASSERT_EQ(record.notes.size(), 3u);
    EXPECT_EQ(record.notes[0].track, 1);
    EXPECT_EQ(record.notes[0].frame, 1000 + kCycle);
    EXPECT_EQ(record.notes[0].velocity, 127);
    EXPECT_EQ(record.notes[1].track, 2);
    EXPECT_EQ(record.notes[2].track, 3);
    EXPECT_EQ(record.notes[2].frame, 1100 + kCycle);
    EXPECT_EQ(record.notes[2].velocity, 64);
    EXPECT_EQ(record.starts, 0);
    EXPECT_TRUE(record.steps.empty());
}

// A clock at `tempo`: Start, then 24 ticks a beat from `first`, each on its whole frame.
struct ClockCase {
    double tempo;
    int stepsPerBeat;
};

TEST(SyncFollower, StepsLandOnTheIncomingClocksTicksAndTheTempoFollowsIt)
{
    for (const ClockCase clock : {ClockCase{97, 4}, ClockCase{97, 2}, ClockCase{119, 8}, ClockCase{140, 1}}) {
        SCOPED_TRACE(testing::Message() << clock.tempo << " BPM, " << clock.stepsPerBeat << " steps a beat");
        DrumEngine engine;
        engine.play.edit([&](PlaySnapshot& play) { play.stepsPerBeat = clock.stepsPerBeat; });
        FollowRecord record;
        SyncFollower follower(engine, SyncSource::Midi, record.Actions());
        const double framesPerTick = 60.0 * kRate / (24 * clock.tempo);
        const std::int64_t first = 5000;
        follower.take(Midi(first - 100, {0xFA}));
        EXPECT_EQ(record.starts, 1);
        constexpr int kTicks = 24 * 8;
        std::vector<std::int64_t> tickFrames;
        for (int tick = 0; tick < kTicks; ++tick) {
            tickFrames.push_back(first + std::llround(tick * framesPerTick));
            follower.take(Midi(tickFrames.back(), {0xF8}));
        }
        follower.take(Midi(tickFrames.back() + 10, {0xFC}));
        follower.take(Midi(tickFrames.back() + std::llround(framesPerTick), {0xF8})); // stopped: no step

        const int clocksPerStep = 24 / clock.stepsPerBeat;
        ASSERT_EQ(record.steps.size(), static_cast<std::size_t>(kTicks / clocksPerStep));
        for (std::size_t i = 0; i < record.steps.size(); ++i) {
            EXPECT_EQ(record.steps[i].index, static_cast<std::int64_t>(i));
            EXPECT_EQ(record.steps[i].frame, tickFrames[i * clocksPerStep] + kCycle) << "step " << i;
        }
        EXPECT_EQ(record.stops, 1);
        ASSERT_FALSE(record.tempos.empty());
        EXPECT_NEAR(record.tempos.back(), clock.tempo, 0.05);
    }
}

TEST(SyncFollower, ATickLostInACycleTheServerRanWithoutTheOutputIsCountedAndNoneElse)
{
    // The clock at 97 BPM, a step every six ticks; something befalls tick 24 (step 4). After a cycle
    // the server ran out of step, a gap of two ticks on the grid is a lost tick, and the steps stay on
    // their ticks; without one it is the clock's own (slowing down), and the count goes on from the
    // next tick. A tick late by most of a tick (sent with the cycle after the one its sender missed) is
    // that tick, not the one after a lost one; nor does a tick on a frame a cycle early (the output's
    // first cycle after the gap is numbered before JACK's count is believed) hide a lost one.
    const double framesPerTick = 60.0 * kRate / (24 * 97.0);
    struct Case {
        const char* what;
        bool disturbed;
        double tick24Late; // in ticks; none: it never arrives
        std::size_t steps;
        double stepAfterTick; // the tick the step after tick 23 is on
        std::int64_t stepAfterIndex;
        std::int64_t stepAfterLate; // frames
        std::int64_t tick25Early = 0; // frames
    };
    const Case cases[] = {
        {"lost, after a disturbed cycle", true, -1, 7, 30, 5, 0},
        {"lost, in undisturbed cycles", false, -1, 8, 25, 4, 0},
        {"late by 0.8 of a tick, after a disturbed cycle", true, 0.8, 8, 24, 4, std::llround(0.8 * framesPerTick)},
        {"lost, and the next tick a cycle early", true, -1, 8, 25, 4, -kCycle, kCycle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrumEngine engine;
        FollowRecord record;
        SyncFollower follower(engine, SyncSource::Midi, record.Actions());
        follower.take(Midi(0, {0xFA}));
        for (int tick = 0; tick < 48; ++tick) {
            if (tick == 24 && c.tick24Late < 0)
                continue;
            const double late = tick == 24 ? c.tick24Late : 0;
            const std::int64_t early = tick == 25 ? c.tick25Early : 0;
            IncomingEvent event = Midi(1000 + std::llround(tick * framesPerTick) + std::llround(late * framesPerTick) - early, {0xF8});
            event.disturbedCycles = c.disturbed && tick >= 24 ? 1 : 0;
            follower.take(event);
        }
        ASSERT_EQ(record.steps.size(), c.steps);
        const Step& afterGap = record.steps[4];
        EXPECT_EQ(afterGap.frame, 1000 + std::llround(c.stepAfterTick * framesPerTick) + c.stepAfterLate + kCycle);
        EXPECT_EQ(afterGap.index, c.stepAfterIndex);
        EXPECT_EQ(record.steps.back().index, 7);
        for (const Step& step : record.steps) {
            if (c.disturbed && step.index > 4) {
                EXPECT_EQ(step.frame, 1000 + std::llround(step.index * 6 * framesPerTick) + kCycle) << "step " << step.index;
            }
        }
        EXPECT_NEAR(record.tempos.back(), 97.0, c.disturbed ? 0.05 : 5.0);
    }
}

TEST(SyncFollower, ContinueTakesUpTheSongPositionAndAPausedClockMeasuresAfresh)
{
    DrumEngine engine; // 4 steps a beat: a step every 6 ticks, a sixteenth
    FollowRecord record;
    SyncFollower follower(engine, SyncSource::Midi, record.Actions());
    follower.take(Midi(0, {0xF2, 5, 0})); // the fifth sixteenth
    follower.take(Midi(10, {0xFB}));
    follower.take(Midi(1000, {0xF8}));
    ASSERT_EQ(record.steps.size(), 1u);
    EXPECT_EQ(record.steps[0].index, 5);
    // Two seconds' pause: the tempo is not taken from the gap.
    follower.take(Midi(1000 + 2 * kRate, {0xF8}));
    follower.take(Midi(1000 + 2 * kRate + 1000, {0xF8}));
    ASSERT_FALSE(record.tempos.empty());
    EXPECT_NEAR(record.tempos.back(), 60.0 * kRate / (24 * 1000.0), 0.05);
}

// A clock can send many ticks a frame: then one step a frame sounds.
TEST(SyncFollower, AClockOfManyTicksAFramePlaysOneStepAFrame)
{
    DrumEngine engine; // a step every six ticks
    FollowRecord record;
    SyncFollower follower(engine, SyncSource::Midi, record.Actions());
    follower.take(Midi(0, {0xFA}));
    for (int tick = 0; tick < 2400; ++tick)
        follower.take(Midi(1000 + tick / 100, {0xF8})); // a hundred ticks a frame
    ASSERT_EQ(record.steps.size(), 24u);
    for (std::size_t i = 0; i < record.steps.size(); ++i)
        EXPECT_EQ(record.steps[i].frame, 1000 + static_cast<std::int64_t>(i) + kCycle);
}

// A timebase master's transport: `tempo` from bar 1, changing to `newTempo` on beat `changeBeat`,
// 4/4, its bars and beats rounded down to its ticks (1920 a beat) as masters tell them.
struct Master {
    double tempo = 120;
    double newTempo = 120;
    double changeBeat = 1e9;

    double framesPerBeat(double beats) const { return 60.0 * kRate / (beats < changeBeat ? tempo : newTempo); }
    double beatsAt(double transportFrame) const
    {
        const double changeFrame = changeBeat * 60.0 * kRate / tempo;
        if (transportFrame < changeFrame)
            return transportFrame / (60.0 * kRate / tempo);
        return changeBeat + (transportFrame - changeFrame) / (60.0 * kRate / newTempo);
    }
    double frameOfBeat(double beats) const
    {
        if (beats < changeBeat)
            return beats * 60.0 * kRate / tempo;
        return changeBeat * 60.0 * kRate / tempo + (beats - changeBeat) * 60.0 * kRate / newTempo;
    }
    audio::TransportPosition at(Motion motion, std::int64_t transportFrame) const
    {
        const double beats = beatsAt(static_cast<double>(transportFrame));
        const double ticks = std::floor(beats * 1920) / 1920;
        return {.motion = motion, .hasBeats = true, .beats = ticks,
                .beatsPerMinute = beats < changeBeat ? tempo : newTempo, .transportFrame = transportFrame};
    }
};

// Rolls `master` from transport frame `from` for `cycles` cycles, after the one starting cycle, with
// output frame `outputFirst` for the first.
void Roll(SyncFollower& follower, const Master& master, std::int64_t outputFirst, std::int64_t from, int cycles)
{
    follower.take(Transport(outputFirst, master.at(Motion::Starting, from)));
    for (int cycle = 1; cycle <= cycles; ++cycle)
        follower.take(Transport(outputFirst + cycle * kCycle, master.at(Motion::Rolling, from + (cycle - 1) * kCycle)));
}

TEST(SyncFollower, StepsLandWhereTheMastersBarsAndBeatsReachThem)
{
    const Master master{.tempo = 120};
    DrumEngine engine; // 1/16: step n is beat n / 4
    FollowRecord record;
    SyncFollower follower(engine, SyncSource::Jack, record.Actions());
    const std::int64_t bar3 = std::llround(master.frameOfBeat(8)); // bar 3, beat 1
    const std::int64_t outputFirst = 777;
    Roll(follower, master, outputFirst, bar3, 1000);

    EXPECT_EQ(record.starts, 1);
    ASSERT_GE(record.steps.size(), 40u);
    const std::int64_t rollFrame = outputFirst + kCycle; // the transport rolls from the cycle after it started
    EXPECT_EQ(record.steps[0].index, 32) << "bar 3, beat 1 at four steps a beat";
    for (std::size_t i = 0; i < record.steps.size(); ++i) {
        const std::int64_t index = record.steps[i].index;
        EXPECT_EQ(index, 32 + static_cast<std::int64_t>(i));
        EXPECT_EQ(record.steps[i].frame, rollFrame + std::llround(master.frameOfBeat(index / 4.0)) - bar3) << "step " << index;
    }
    EXPECT_EQ(record.tempos, std::vector<double>{120});

    follower.take(Transport(outputFirst + 2000 * kCycle, master.at(Motion::Stopped, bar3 + 5000)));
    follower.take(Transport(outputFirst + 2001 * kCycle, master.at(Motion::Stopped, bar3 + 5000)));
    EXPECT_EQ(record.stops, 1);
}

TEST(SyncFollower, StepsFollowATempoChangeFromTheNextBeat)
{
    for (const Master master : {Master{.tempo = 120, .newTempo = 90, .changeBeat = 8.0},
                                Master{.tempo = 90, .newTempo = 140, .changeBeat = 8.5}}) {
        SCOPED_TRACE(testing::Message() << master.tempo << " to " << master.newTempo << " BPM on beat " << master.changeBeat);
        DrumEngine engine;
        FollowRecord record;
        SyncFollower follower(engine, SyncSource::Jack, record.Actions());
        Roll(follower, master, 0, 0, 2000); // ten seconds

        ASSERT_GE(record.steps.size(), 60u);
        const double tickFrames = 60.0 * kRate / master.newTempo / 1920; // the master's own rounding
        for (const Step& step : record.steps) {
            const double beat = step.index / 4.0;
            const double expected = kCycle + master.frameOfBeat(beat);
            if (beat < master.changeBeat) {
                EXPECT_EQ(step.frame, std::llround(expected)) << "step " << step.index;
            } else if (beat >= master.changeBeat + 1) {
                EXPECT_LE(std::abs(static_cast<double>(step.frame) - expected), tickFrames + 1) << "step " << step.index;
            }
        }
        EXPECT_EQ(record.tempos, (std::vector<double>{master.tempo, master.newTempo}));
        // Every step fires once, in order: none twice where the tempo changes, none left out.
        for (std::size_t i = 1; i < record.steps.size(); ++i)
            EXPECT_EQ(record.steps[i].index, record.steps[i - 1].index + 1) << "after step " << record.steps[i - 1].index;
    }
}

// However the change falls against the steps and the cycles, a tempo change fires every step once, in
// order: the grid is pinned again where the master stands, and a step already fired stays fired.
TEST(SyncFollower, ATempoChangeAnywhereInABeatFiresEveryStepOnce)
{
    for (const auto& [from, to] : {std::pair{120.0, 60.0}, {60.0, 180.0}, {97.0, 131.0}}) {
        for (int sixteenth = 0; sixteenth < 32; ++sixteenth) {
            const Master master{.tempo = from, .newTempo = to, .changeBeat = 8.0 + sixteenth / 32.0 + 1.0 / 1920};
            const std::int64_t outputFirst = 131 * sixteenth; // the cycles fall anywhere against the beats
            SCOPED_TRACE(testing::Message() << from << " to " << to << " BPM on beat " << master.changeBeat);
            DrumEngine engine;
            FollowRecord record;
            SyncFollower follower(engine, SyncSource::Jack, record.Actions());
            Roll(follower, master, outputFirst, 0, 3000);
            ASSERT_GE(record.steps.size(), 40u);
            for (std::size_t i = 1; i < record.steps.size(); ++i) {
                EXPECT_EQ(record.steps[i].index, record.steps[i - 1].index + 1) << "after step " << record.steps[i - 1].index;
                EXPECT_GT(record.steps[i].frame, record.steps[i - 1].frame) << "step " << record.steps[i].index;
            }
        }
    }
}

TEST(SyncFollower, AJumpOfTheTransportMovesTheGridAndBar5IsStep0OfANewPass)
{
    const Master master{.tempo = 100};
    DrumEngine engine;
    FollowRecord record;
    SyncFollower follower(engine, SyncSource::Jack, record.Actions());
    Roll(follower, master, 0, 0, 100);
    // Moved to a little before bar 5.
    const std::int64_t bar5 = std::llround(master.frameOfBeat(16));
    for (int cycle = 0; cycle < 200; ++cycle)
        follower.take(Transport((101 + cycle) * kCycle, master.at(Motion::Rolling, bar5 - 2000 + cycle * kCycle)));

    const auto first = std::find_if(record.steps.begin(), record.steps.end(), [](const Step& step) { return step.index == 64; });
    ASSERT_NE(first, record.steps.end()) << "bar 5 did not play";
    EXPECT_EQ(first->frame, 101 * kCycle + 2000) << "bar 5 is step 64: step 0 of a 16-step pattern's fifth pass";
    for (auto step = first; step != record.steps.end(); ++step)
        EXPECT_EQ(step->frame, 101 * kCycle + 2000 + std::llround(master.frameOfBeat(step->index / 4.0) - master.frameOfBeat(16)))
            << "step " << step->index;
    EXPECT_EQ(record.starts, 1) << "a jump is not a new start";
}

// Now and then a cycle tells a position off by a cycle, and the next cycle the right one again: JACK
// tells a client it runs late the next cycle's position, and a master that missed a cycle leaves the
// bars and beats of the cycle before. Neither moves a step.
TEST(SyncFollower, APositionOffByACycleForACycleMovesNothing)
{
    const Master master{.tempo = 120};
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "the next cycle's position" : "the cycle before's bars and beats");
        DrumEngine engine;
        FollowRecord record;
        SyncFollower follower(engine, SyncSource::Jack, record.Actions());
        follower.take(Transport(0, master.at(Motion::Starting, 0)));
        for (int cycle = 1; cycle <= 2000; ++cycle) {
            const std::int64_t transportFrame = (cycle - 1) * kCycle;
            audio::TransportPosition position = master.at(Motion::Rolling, transportFrame);
            if (cycle % 97 == 0 && early)
                position = master.at(Motion::Rolling, transportFrame + kCycle);
            if (cycle % 97 == 0 && !early) {
                position = master.at(Motion::Rolling, transportFrame - kCycle);
                position.transportFrame = transportFrame;
            }
            follower.take(Transport(cycle * kCycle, position));
        }
        ASSERT_GE(record.steps.size(), 80u);
        for (std::size_t i = 0; i < record.steps.size(); ++i) {
            EXPECT_EQ(record.steps[i].index, static_cast<std::int64_t>(i));
            EXPECT_EQ(record.steps[i].frame, kCycle + std::llround(master.frameOfBeat(i / 4.0))) << "step " << i;
        }
    }
}

TEST(SyncFollower, WithoutAMasterTheTransportStartsAndStopsTheOwnTempo)
{
    DrumEngine engine;
    engine.play.edit([&](PlaySnapshot& play) { play.beatsPerMinute = 150; });
    FollowRecord record;
    SyncFollower follower(engine, SyncSource::Jack, record.Actions());
    follower.take(Transport(1000, {.motion = Motion::Starting, .transportFrame = 123456}));
    for (int cycle = 1; cycle <= 400; ++cycle)
        follower.take(Transport(1000 + cycle * kCycle, {.motion = Motion::Rolling, .transportFrame = 123456 + (cycle - 1) * kCycle}));
    follower.take(Transport(1000 + 401 * kCycle, {.motion = Motion::Stopped, .transportFrame = 999}));

    EXPECT_EQ(record.starts, 1);
    EXPECT_EQ(record.stops, 1);
    ASSERT_GE(record.steps.size(), 10u);
    const double framesPerStep = 60.0 * kRate / (150 * 4);
    for (std::size_t i = 0; i < record.steps.size(); ++i) {
        EXPECT_EQ(record.steps[i].index, static_cast<std::int64_t>(i));
        EXPECT_EQ(record.steps[i].frame, 1000 + kCycle + std::llround(i * framesPerStep));
    }
    EXPECT_TRUE(record.tempos.empty());
}

// Swing acts while following as on the own clock: the sequencer moves every second step late by a
// share of the source's step. So each step comes on its straight frame with the step's length, whether
// a MIDI clock or a master's beats lead, and with swing set too.
TEST(SyncFollower, EveryStepComesOnItsStraightFrameWithTheSourcesStepLength)
{
    {
        SCOPED_TRACE("MIDI clock at 100 BPM");
        DrumEngine engine;
        engine.play.edit([&](PlaySnapshot& play) { play.swing = 60; });
        FollowRecord record;
        SyncFollower follower(engine, SyncSource::Midi, record.Actions());
        const double framesPerTick = 60.0 * kRate / (24 * 100);
        follower.take(Midi(900, {0xFA}));
        std::vector<std::int64_t> tickFrames;
        for (int tick = 0; tick < 24 * 6; ++tick) {
            tickFrames.push_back(1000 + std::llround(tick * framesPerTick));
            follower.take(Midi(tickFrames.back(), {0xF8}));
        }
        ASSERT_EQ(record.steps.size(), 24u);
        EXPECT_EQ(record.steps[0].framesPerStep, 0.0) << "not measured before the second tick";
        for (std::size_t i = 1; i < record.steps.size(); ++i) {
            EXPECT_EQ(record.steps[i].frame, tickFrames[i * 6] + kCycle) << "step " << i;
            EXPECT_NEAR(record.steps[i].framesPerStep, 6 * framesPerTick, 0.5) << "step " << i;
        }
    }
    {
        SCOPED_TRACE("JACK transport at 120 BPM");
        const Master master{.tempo = 120};
        DrumEngine engine;
        engine.play.edit([&](PlaySnapshot& play) { play.swing = 60; });
        FollowRecord record;
        SyncFollower follower(engine, SyncSource::Jack, record.Actions());
        const std::int64_t outputFirst = 777;
        Roll(follower, master, outputFirst, 0, 1000);
        ASSERT_GE(record.steps.size(), 20u);
        const std::int64_t rollFrame = outputFirst + kCycle;
        for (const Step& step : record.steps) {
            EXPECT_EQ(step.frame, rollFrame + std::llround(master.frameOfBeat(static_cast<double>(step.index) / 4))) << "step " << step.index;
            EXPECT_NEAR(step.framesPerStep, 6000, 1) << "step " << step.index;
        }
    }
}

} // namespace

// Takes transport events one cycle at a time, as the output hands them over, and keeps how many steps
// the most of one fired. A follower that fires steps without end would never return: past a bound, the
// step action throws, and the case fails instead of hanging.
struct CycleFeed {
    static constexpr std::size_t kRunaway = 8 * kCycle;
    FollowRecord record;
    std::size_t mostInACycle = 0;
    std::size_t inThisCycle = 0;

    FollowActions Actions()
    {
        FollowActions actions = record.Actions();
        actions.fireStep = [this](std::int64_t index, std::int64_t frame, double framesPerStep) {
            if (++inThisCycle > kRunaway)
                throw std::length_error("the follower fires steps without end");
            record.steps.push_back({index, frame, framesPerStep});
        };
        return actions;
    }
    void take(SyncFollower& follower, const IncomingEvent& event)
    {
        inThisCycle = 0;
        follower.take(event);
        mostInACycle = std::max(mostInACycle, inThisCycle);
    }
};

// A tempo, beats or a frame that a transport tells can be any number. The follower plays it where it
// can, one step a frame at the most, and never loops on it; the transport's stop stops it.
TEST(SyncFollower, AnyNumberATransportTellsIsPlayedOrPassedOverAndItsStopStops)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct Case {
        const char* what;
        double beatsPerMinute; // NaN: the master's own
        double beats;          // NaN: the master's own
        std::int64_t transportFrame = -1; // -1: the master's own
    };
    const Case cases[] = {
        {"a tempo of 1e9", 1e9, nan},
        {"a tempo of 3e8", 3e8, nan},
        {"a tempo of 1e300", 1e300, nan},
        {"a tempo of +inf", inf, nan},
        {"a tempo of -inf", -inf, nan},
        {"a tempo of NaN", std::nan("1"), nan},
        {"a tempo of 0", 0, nan},
        {"a tempo of -120", -120, nan},
        {"a tempo of 1e-300", 1e-300, nan},
        {"the least double as tempo", 5e-324, nan},
        {"beats of +inf", nan, inf},
        {"beats of NaN", nan, std::nan("2")},
        {"beats of 1e300", nan, 1e300},
        {"beats of -1e300", nan, -1e300},
        {"bar 2^31 - 1 of 1e9 beats each", nan, 2147483646.0 * 1e9},
        {"a transport frame of 2^62", nan, nan, std::int64_t{1} << 62},
    };
    const Master master{.tempo = 120};
    auto told = [&master](const Case& c, Motion motion, std::int64_t transportFrame) {
        audio::TransportPosition position = master.at(motion, transportFrame);
        if (!std::isnan(c.beatsPerMinute))
            position.beatsPerMinute = c.beatsPerMinute;
        if (!std::isnan(c.beats))
            position.beats = c.beats + static_cast<double>(transportFrame) * 1e-3;
        if (c.transportFrame >= 0)
            position.transportFrame = c.transportFrame + transportFrame;
        return position;
    };
    for (const Case& c : cases) {
        for (const bool fromTheStart : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (fromTheStart ? ", from the start" : ", mid-roll"));
            DrumEngine engine;
            CycleFeed feed;
            SyncFollower follower(engine, SyncSource::Jack, feed.Actions());
            const int sane = fromTheStart ? 0 : 100;
            constexpr int kAbsurd = 400; // two seconds
            std::int64_t transportFrame = 0;
            try {
                feed.take(follower, Transport(0, fromTheStart ? told(c, Motion::Starting, 0) : master.at(Motion::Starting, 0)));
                for (int cycle = 1; cycle <= sane + kAbsurd; ++cycle, transportFrame += kCycle) {
                    const audio::TransportPosition position =
                        cycle <= sane ? master.at(Motion::Rolling, transportFrame) : told(c, Motion::Rolling, transportFrame);
                    feed.take(follower, Transport(cycle * kCycle, position));
                }
            } catch (const std::length_error& runaway) {
                ADD_FAILURE() << runaway.what();
                continue;
            }
            EXPECT_LE(feed.mostInACycle, static_cast<std::size_t>(kCycle)) << "more steps in a cycle than it has frames";
            for (std::size_t i = 1; i < feed.record.steps.size(); ++i) {
                if (feed.record.steps[i].frame <= feed.record.steps[i - 1].frame) {
                    ADD_FAILURE() << "two steps on one frame, or out of order, from step " << feed.record.steps[i].index;
                    break;
                }
            }
            for (const double tempo : feed.record.tempos)
                EXPECT_TRUE(std::isfinite(tempo) && tempo > 0) << "the window is told a tempo of " << tempo;

            const std::size_t beforeStop = feed.record.steps.size();
            const int stopAt = sane + kAbsurd + 1;
            for (int cycle = stopAt; cycle < stopAt + 10; ++cycle)
                feed.take(follower, Transport(cycle * kCycle, told(c, Motion::Stopped, transportFrame)));
            EXPECT_EQ(feed.record.starts, 1);
            EXPECT_EQ(feed.record.stops, 1) << "the transport's stop did not stop the pattern";
            EXPECT_EQ(feed.record.steps.size(), beforeStop) << "steps after the stop";
        }
    }
}

// When the timebase master changes while the transport rolls, the pattern goes on from where the beats
// now stand, and no step sounds twice or early: JACK starts a rolling transport again for a cycle when
// a master goes (a cycle at the same frame, or two back when it is killed), and one that takes over, or
// comes where none was, tells beats of its own at once.
TEST(SyncFollower, AMasterThatComesOrGoesMidRollPlaysNoStepTwiceOrEarly)
{
    constexpr double kStep = 6000; // 120 BPM at four steps a beat
    enum class Change { TakesOver, Released, Killed, Appears };
    struct Case {
        const char* what;
        Change change;
        double shift = 0; // in steps: where the new master's beats stand against the old ones'
    };
    const Case cases[] = {
        {"another takes over half a step ahead", Change::TakesOver, 0.5},
        {"another takes over a quarter of a step ahead", Change::TakesOver, 0.25},
        {"another takes over three quarters of a step behind", Change::TakesOver, -0.75},
        {"another takes over two bars and a half step ahead", Change::TakesOver, 32.5},
        {"another takes over three bars back", Change::TakesOver, -48.3},
        {"the master is released", Change::Released},
        {"the master is killed", Change::Killed},
        {"a master appears off the own grid", Change::Appears, 0.5},
        {"a master appears on bar 9", Change::Appears, 128.2},
    };
    const Master master{.tempo = 120};
    for (const Case& c : cases) {
        for (int changeCycle = 100; changeCycle < 124; changeCycle += 5) { // anywhere in a step
            SCOPED_TRACE(testing::Message() << c.what << ", on cycle " << changeCycle);
            DrumEngine engine; // its own tempo is 120 too: a master that appears keeps the pace
            FollowRecord record;
            SyncFollower follower(engine, SyncSource::Jack, record.Actions());
            const bool masterFirst = c.change != Change::Appears;
            auto position = [&](Motion motion, std::int64_t transportFrame, bool withBeats, double shift) {
                audio::TransportPosition told = master.at(motion, transportFrame);
                told.beats += shift / 4;
                if (!withBeats)
                    told = {.motion = motion, .transportFrame = transportFrame};
                return told;
            };
            // Without a master the own grid starts where the transport did: a third of a step in.
            const std::int64_t startFrame = masterFirst ? 0 : 2000;
            follower.take(Transport(0, position(Motion::Starting, startFrame, masterFirst, 0)));
            std::int64_t transportFrame = startFrame;
            std::int64_t frame = kCycle;
            for (int cycle = 1; cycle < changeCycle; ++cycle, frame += kCycle, transportFrame += kCycle)
                follower.take(Transport(frame, position(Motion::Rolling, transportFrame, masterFirst, 0)));
            if (c.change == Change::Released || c.change == Change::Killed) {
                if (c.change == Change::Killed)
                    transportFrame -= 2 * kCycle;
                follower.take(Transport(frame, position(Motion::Starting, transportFrame, false, 0)));
                frame += kCycle;
            }
            const bool withBeats = c.change == Change::TakesOver || c.change == Change::Appears;
            for (int cycle = 0; cycle < 800; ++cycle, frame += kCycle, transportFrame += kCycle)
                follower.take(Transport(frame, position(Motion::Rolling, transportFrame, withBeats, c.shift)));

            if (record.steps.size() < 30) {
                ADD_FAILURE() << "only " << record.steps.size() << " steps";
                continue;
            }
            EXPECT_EQ(record.starts, 1);
            for (std::size_t i = 1; i < record.steps.size(); ++i) {
                const std::int64_t apart = record.steps[i].frame - record.steps[i - 1].frame;
                EXPECT_GE(apart, kStep - 48) << "step " << record.steps[i].index << " sounds early, after step "
                                              << record.steps[i - 1].index;
                EXPECT_LE(apart, 2 * kStep + 3 * kCycle) << "steps left out after step " << record.steps[i - 1].index;
            }
            // The pattern then plays on the new master's beats, or goes on on the last one's when it went.
            const Step& last = record.steps.back();
            const double beat = static_cast<double>(last.index) / 4;
            if (withBeats) {
                EXPECT_NEAR(static_cast<double>(last.frame), static_cast<double>(frame - transportFrame) + master.frameOfBeat(beat - c.shift / 4), 13)
                    << "the last step is off the new master's beats";
            } else {
                EXPECT_NEAR(static_cast<double>(last.frame), kCycle + master.frameOfBeat(beat), 1) << "the last step is off the grid";
            }
        }
    }
}
