// The JACK output against a real JACK server (scripts/test starts one on the dummy driver), with the
// program's own step clock thread: the notes land on JACK's own frames, exactly, and midi_out carries a
// note for each of them and a clock of 24 ticks a beat, each on its exact frame, as a client of the
// tests' own records them.
#include "JackEngine.h"
#include "JackRecorder.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"
#include "ui/StepClockThread.h"

#include "platform/AudioEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace platform;
using jacktest::JackServerRuns;
using jacktest::kJackPeriod;

struct Feel {
    double swing = 0.5;
    std::uint16_t accents = 0;
};

// What the recorder heard: onsets of the click and MIDI messages, in frames after its first.
struct Take {
    int xruns = 0; // cycles the server ran late
    std::vector<std::int64_t> onsets; // up to the first of them

    std::vector<jacktest::MidiHeard> midi;
    double framesPerStep = 0;
};

// Plays a click on track 1 at every step for `seconds` through the JACK output, with the program's step
// clock thread, then stops.
Take PlayThroughJack(std::int32_t stepsPerBeat, std::int32_t beatsPerMinute, double seconds, Feel feel = {})
{
    Take take;
    DrumEngine engine;
    std::string reason;
    if (!jacktest::OpenJackEngine(engine, reason)) {
        ADD_FAILURE() << reason;
        g_engine = nullptr;
        return take;
    }
    const int rate = engine.audio->outputSampleRate();
    jacktest::JackRecorder recorder(seconds + 2);
    if (!recorder.open("tamboro:out_1", "tamboro:out_2", reason) || !recorder.listenToMidi("tamboro:midi_out")) {
        ADD_FAILURE() << "the recorder could not listen: " << reason;
        g_engine = nullptr;
        return take;
    }

    jacktest::GiveClick(engine, 1);
    engine.stepsPerBeat = stepsPerBeat;
    engine.beatsPerMinute = beatsPerMinute;
    engine.beatsPerPattern = 16;
    engine.swing = feel.swing;
    engine.accents = feel.accents;
    engine.accentGain = 2.0f;
    for (int step = 0; step < kStepsPerRow; ++step)
        engine.cells.fetch_or(std::uint64_t{1} << CellBit(1, step));

    std::thread clock([] { StepThread(nullptr); });
    recorder.start();
    engine.stepCounter = 1;
    engine.runs.fetch_add(1);
    engine.playing = true;
    engine.WakeClock();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    engine.playing = false;
    engine.WakeClock();
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // Stop's message and the last notes, heard
    engine.quit = true;
    engine.WakeClock();
    clock.join();
    recorder.stop();

    // Up to a period before the first late cycle, where nothing can have been disturbed yet.
    const std::int64_t judgedUpTo = recorder.firstXrunFrame() - 2 * static_cast<std::int64_t>(kJackPeriod);
    for (std::size_t i = 0; i < recorder.framesRecorded() && static_cast<std::int64_t>(i) < judgedUpTo; ++i) {
        if (recorder.left()[i] > 0.2f && (i == 0 || recorder.left()[i - 1] <= 0.2f))
            take.onsets.push_back(static_cast<std::int64_t>(i));
    }
    take.xruns = recorder.xruns();
    for (jacktest::MidiHeard message : recorder.midi()) {
        message.frame -= recorder.firstFrame();
        if (static_cast<std::int64_t>(message.frame) < judgedUpTo)
            take.midi.push_back(message);
    }
    take.framesPerStep = FramesPerStep(rate, stepsPerBeat, beatsPerMinute);
    recorder.close();
    jacktest::CloseJackEngine(engine);
    return take;
}

// Placement is judged up to the first cycle the server ran late (an xrun): the dummy driver without
// real time runs late now and then, more often on a busy machine. (Across a late cycle the grid is meant
// to keep JACK's frames too; that is not proven here.) A take with too little before its first xrun is
// played again, once; when that one is cut short too, the machine is too busy and the test is skipped.
template <typename Enough, typename... Arguments>
Take PlayOnTime(Enough enough, Arguments... arguments)
{
    Take take = PlayThroughJack(arguments...);
    if (!enough(take)) {
        std::printf("  the server ran late early in the take (%d times): it is played again\n", take.xruns);
        take = PlayThroughJack(arguments...);
    }
    return take;
}

bool Is(const jacktest::MidiHeard& message, std::initializer_list<int> bytes)
{
    return message.size == bytes.size() && std::equal(bytes.begin(), bytes.end(), message.bytes);
}

TEST(JackOutput, NotesLandOnJacksExactFrames)
{
    if (!JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    for (const std::int32_t stepsPerBeat : {4, 8}) {
        SCOPED_TRACE(testing::Message() << stepsPerBeat << " steps a beat");
        const Take take = PlayOnTime([](const Take& played) { return played.onsets.size() >= 100; }, stepsPerBeat, 120, 30.0, Feel{});
        if (take.onsets.size() < 100)
            GTEST_SKIP() << "the JACK server ran late too early in both takes (" << take.xruns
                         << " times): this machine is too busy to judge placement now";
        // The run's first onset is the grid's origin; step n is round(n × step) after it, on JACK's
        // frames, to the frame. A late wake-up of the clock may lose a step, never move one: allow two.
        const std::int64_t origin = take.onsets.front();
        int off = 0;
        std::int64_t lastStep = 0;
        for (const std::int64_t onset : take.onsets) {
            const auto n = std::llround(static_cast<double>(onset - origin) / take.framesPerStep);
            const std::int64_t expected = origin + std::llround(static_cast<double>(n) * take.framesPerStep);
            if (onset != expected && ++off <= 5)
                ADD_FAILURE() << "step " << n << " on frame " << onset << ", its grid frame " << expected;
            lastStep = n;
        }
        EXPECT_EQ(off, 0);
        EXPECT_LE(lastStep + 1 - static_cast<std::int64_t>(take.onsets.size()), 2) << "steps lost";
    }
}

// midi_out: Song Position Pointer 0 and Start on the grid's first frame, a clock tick every 1/24 beat on
// its own frame of the straight grid, a note-on with every sounding step on the frame its sound starts
// (velocity 127 when accented) and its note-off half a step later, and Stop after the last tick.
TEST(JackOutput, MidiOutPlacesEveryMessageOnItsFrame)
{
    if (!JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    const struct {
        std::int32_t stepsPerBeat;
        std::int32_t beatsPerMinute;
        Feel feel;
    } takes[] = {{4, 120, {}}, {8, 119, {}}, {4, 119, {.swing = 0.6, .accents = (1u << 1) | (1u << 4)}}, {2, 97, {.swing = 0.667}}};
    for (const auto& t : takes) {
        SCOPED_TRACE(testing::Message() << t.stepsPerBeat << " steps a beat at " << t.beatsPerMinute << " BPM, swing "
                                        << t.feel.swing);
        const Take take = PlayOnTime([](const Take& played) { return played.midi.size() >= 40; }, t.stepsPerBeat,
                                     t.beatsPerMinute, 5.0, t.feel);
        if (take.midi.size() < 40)
            GTEST_SKIP() << "the JACK server ran late too early in both takes (" << take.xruns
                         << " times): this machine is too busy to judge placement now";
        ASSERT_TRUE(Is(take.midi[0], {0xF2, 0x00, 0x00})) << "the first message is not Song Position Pointer 0";
        ASSERT_TRUE(Is(take.midi[1], {0xFA})) << "Start does not follow it";
        EXPECT_EQ(take.midi[0].frame, take.midi[1].frame);
        const std::int64_t origin = take.midi[1].frame;
        const double fps = take.framesPerStep;
        const int clocksPerStep = 24 / t.stepsPerBeat;

        std::int64_t ticks = 0, offGrid = 0, lastTick = 0, stops = 0, stopFrame = 0;
        std::vector<std::int64_t> noteOnFrames;
        for (std::size_t i = 2; i < take.midi.size(); ++i) {
            const jacktest::MidiHeard& message = take.midi[i];
            const std::int64_t frame = message.frame;
            if (Is(message, {0xF8})) {
                const auto k = std::llround(static_cast<double>(frame - origin) * clocksPerStep / fps);
                if (frame != origin + std::llround(static_cast<double>(k) / clocksPerStep * fps) && ++offGrid <= 5)
                    ADD_FAILURE() << "clock tick " << k << " on frame " << frame;
                EXPECT_EQ(stops, 0) << "a tick after Stop";
                lastTick = frame;
                ++ticks;
            } else if (message.size == 3 && message.bytes[0] == 0x99) {
                // Run step n is pattern step (n + 1) % 16: the counter starts at 1.
                const auto n = std::llround(static_cast<double>(frame - origin) / fps - (t.feel.swing - 0.5));
                const int step = static_cast<int>((n + 1) % 16);
                const double shift = step % 2 != 0 ? 2 * t.feel.swing - 1 : 0;
                if (frame != origin + std::llround((static_cast<double>(n) + shift) * fps) && ++offGrid <= 5)
                    ADD_FAILURE() << "note-on of run step " << n << " on frame " << frame;
                EXPECT_EQ(message.bytes[1], 36) << "track 1 plays the kick's note";
                EXPECT_EQ(message.bytes[2], (t.feel.accents >> step & 1u) != 0 ? 127 : 100) << "step " << step;
                noteOnFrames.push_back(frame);
            } else if (message.size == 3 && message.bytes[0] == 0x89) {
                const bool follows = std::any_of(noteOnFrames.begin(), noteOnFrames.end(), [&](std::int64_t on) {
                    return frame == on + std::llround(fps / 2);
                });
                EXPECT_TRUE(follows) << "a note-off on frame " << frame << " is half a step after no note-on";
            } else if (Is(message, {0xFC})) {
                ++stops;
                stopFrame = frame;
            }
        }
        EXPECT_EQ(offGrid, 0);
        if (take.xruns == 0) { // the whole take is judged: its end too
            EXPECT_EQ(stops, 1) << "Stop is sent once";
            EXPECT_GE(stopFrame, lastTick);
            EXPECT_GE(ticks, static_cast<std::int64_t>(4.0 * 24 * t.beatsPerMinute / 60)) << "ticks missing";
            EXPECT_GE(noteOnFrames.size(), 10u);
        }
        // Every sound began on its note-on's frame.
        for (const std::int64_t onset : take.onsets)
            EXPECT_NE(std::find(noteOnFrames.begin(), noteOnFrames.end(), onset), noteOnFrames.end())
                << "a sound on frame " << onset << " without a note-on there";
    }
}

} // namespace
