// The JACK output against a real JACK server (scripts/test starts one on the dummy driver), with the
// program's own step clock thread: the notes land on JACK's own frames, exactly, and midi_out carries a
// note for each of them and a clock of 24 ticks a beat, each on its exact frame, as a client of the
// tests' own records them.
#include "JackEngine.h"
#include "JackRecorder.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"
#include "app/StepClockThread.h"

#include "audio/AudioEngine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string_view>
#include <thread>

namespace {

using namespace platform;
using namespace audio;
using jacktest::JackServerRuns;
using jacktest::kJackPeriod;

struct Feel {
    double swing = 50;
    std::uint16_t accents = 0;
};

// What the recorder heard: onsets of the click and MIDI messages, in frames after its first.
struct Take {
    int xruns = 0; // cycles the server ran late
    std::vector<std::int64_t> onsets;
    std::vector<jacktest::JackRecorder::Unheard> unheard; // where the recorder heard nothing

    std::vector<jacktest::MidiHeard> midi;
    double framesPerStep = 0;
};

// What happens to the server while a take plays; it returns once `seconds` have passed.
using Meanwhile = std::function<void(jacktest::JackRecorder& recorder, double seconds)>;

void JustWait(jacktest::JackRecorder&, double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Plays a click on track 1 at every step for `seconds` through the JACK output, with the program's step
// clock thread, then stops.
Take PlayThroughJack(std::int32_t stepsPerBeat, std::int32_t beatsPerMinute, double seconds, Feel feel = {},
                     const Meanwhile& meanwhile = JustWait)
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
    engine.play.edit([&](PlaySnapshot& play) {
        play.stepsPerBeat = stepsPerBeat;
        play.beatsPerMinute = beatsPerMinute;
        play.length = 16;
        play.swing = feel.swing;
        play.accents = feel.accents;
        play.accentGain = 2.0f;
    });
    for (int step = 0; step < kStepsPerRow; ++step)
        engine.play.edit([&](PlaySnapshot& play) { CheckCell(play.cells, 1, step); });

    std::thread clock([] { StepThread(nullptr); });
    recorder.start();
    jacktest::StartRun(engine);
    meanwhile(recorder, seconds);
    jacktest::EndRun(engine, clock, std::chrono::milliseconds(400)); // Stop's message and the last notes, heard
    recorder.stop();

    for (std::size_t i = 0; i < recorder.framesRecorded(); ++i) {
        if (recorder.left()[i] > 0.2f && (i == 0 || recorder.left()[i - 1] <= 0.2f))
            take.onsets.push_back(static_cast<std::int64_t>(i));
    }
    take.xruns = recorder.xruns();
    take.unheard = recorder.unheard();
    for (jacktest::MidiHeard message : recorder.midi()) {
        message.frame -= recorder.firstFrame();
        take.midi.push_back(message);
    }
    take.framesPerStep = FramesPerStep(rate, stepsPerBeat, beatsPerMinute);
    recorder.close();
    jacktest::CloseJackEngine(engine);
    return take;
}

// The dummy driver without real time runs late now and then (an xrun), more often on a busy machine.
// A late cycle may lose what it held or, in the cycle after it, move it by a cycle, and must never move
// anything after that: each late cycle is allowed one message of each kind off its frame.
constexpr int kDisturbedPerLateCycle = 1;

bool Is(const jacktest::MidiHeard& message, std::initializer_list<int> bytes)
{
    return message.size == bytes.size() && std::equal(bytes.begin(), bytes.end(), message.bytes);
}

// The run's first onset is the grid's origin; step n is round(n × step) after it, on JACK's frames, to
// the frame, through every late cycle. A late wake-up of the clock may lose a step, never move one: allow
// two, and a step for each late cycle or other `disturbances` the test made.
void ExpectEveryStepOnItsFrame(const Take& take, int disturbances = 0)
{
    ASSERT_FALSE(take.onsets.empty());
    std::printf("  %zu onsets, %d late cycles, %zu stretches unheard\n", take.onsets.size(), take.xruns, take.unheard.size());
    const std::int64_t origin = take.onsets.front();
    const auto frameOf = [&](std::int64_t step) { return origin + std::llround(static_cast<double>(step) * take.framesPerStep); };
    const auto unheard = [&](std::int64_t frame) {
        return std::any_of(take.unheard.begin(), take.unheard.end(), [&](const auto& stretch) {
            return frame >= static_cast<std::int64_t>(stretch.from) && frame < static_cast<std::int64_t>(stretch.to);
        });
    };
    int off = 0;
    int lostUnheard = 0; // steps due where the recorder heard nothing: not lost by the output
    std::int64_t lastStep = 0;
    bool lastOff = false;
    for (const std::int64_t onset : take.onsets) {
        const auto n = std::llround(static_cast<double>(onset - origin) / take.framesPerStep);
        const std::int64_t expected = frameOf(n);
        for (std::int64_t missing = lastStep + 1; missing < n; ++missing)
            lostUnheard += unheard(frameOf(missing)) ? 1 : 0;
        const bool isOff = onset != expected;
        if (isOff && ++off <= 5)
            std::printf("  step %lld on frame %lld, its grid frame %lld\n", static_cast<long long>(n),
                        static_cast<long long>(onset), static_cast<long long>(expected));
        EXPECT_FALSE(isOff && lastOff) << "two steps in a row off the grid from step " << n << ": the beat moved";
        lastOff = isOff;
        lastStep = n;
    }
    const int disturbed = take.xruns + disturbances;
    std::printf("  %lld steps lost, %d of them where the recorder heard nothing\n",
                static_cast<long long>(lastStep + 1 - static_cast<std::int64_t>(take.onsets.size())), lostUnheard);
    EXPECT_LE(off, kDisturbedPerLateCycle * disturbed) << "steps off the grid";
    EXPECT_LE(lastStep + 1 - static_cast<std::int64_t>(take.onsets.size()) - lostUnheard, 2 + disturbed)
        << "steps lost";
}

TEST(JackOutput, NotesLandOnJacksExactFrames)
{
    if (!JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    for (const std::int32_t stepsPerBeat : {4, 8}) {
        SCOPED_TRACE(testing::Message() << stepsPerBeat << " steps a beat");
        const Take take = PlayThroughJack(stepsPerBeat, 120, 30.0, Feel{});
        ASSERT_GE(take.onsets.size(), 100u);
        ExpectEveryStepOnItsFrame(take);
    }
}

// The whole program stopped for longer than a second (SIGSTOP, as a machine that stalls stops it): the
// server runs on without it, the notes due meanwhile are lost, and every later one keeps its frame of the
// grid. The recorder stops with it and knows the frames it missed, so its take has the gap where it was.
TEST(JackOutput, AStallOfMoreThanASecondMovesNoLaterNote)
{
    if (!JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    const Take take = PlayThroughJack(4, 120, 7.0, Feel{}, [](jacktest::JackRecorder&, double seconds) {
        constexpr double kStall = 1.5;
        std::this_thread::sleep_for(std::chrono::duration<double>((seconds - kStall) / 2));
        // A process cannot wake itself: a child stops it and lets it go on, and does nothing else.
        const pid_t program = getpid();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kill(program, SIGSTOP);
            const timespec stall{.tv_sec = 1, .tv_nsec = 500'000'000};
            nanosleep(&stall, nullptr);
            kill(program, SIGCONT);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        std::this_thread::sleep_for(std::chrono::duration<double>((seconds - kStall) / 2));
    });
    ASSERT_GE(take.onsets.size(), 30u);
    std::size_t longestGap = 0;
    for (const auto& stretch : take.unheard)
        longestGap = std::max(longestGap, stretch.to - stretch.from);
    EXPECT_GT(longestGap, 48000u) << "the recorder saw no stall longer than a second";
    ExpectEveryStepOnItsFrame(take, 2);
}

// PipeWire changes the cycle's length while a client plays: it runs a JACK client alone at 1024 frames,
// and at 512 beside another. A change moves no later note. PipeWire may disturb a cycle now and then
// and around a change, as a late cycle does: allow two.
// jackd restarts its driver for such a change and numbers the cycle of the change by the new length, so
// its frames say nothing of where a sound went: the test needs PipeWire's JACK.
TEST(JackOutput, ACycleLengthChangeOnPipeWireMovesNoNote)
{
    if (!JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    if (std::string_view(jack_get_version_string()).find("PipeWire") == std::string_view::npos)
        GTEST_SKIP() << "the JACK server is not PipeWire's; scripts/test runs this test with pw-jack";
    std::uint32_t before = 0;
    std::uint32_t other = 0;
    std::uint32_t during = 0;
    const Take take = PlayThroughJack(8, 120, 12.0, Feel{}, [&](jacktest::JackRecorder& recorder, double seconds) {
        before = recorder.cycleFrames();
        other = before == 1024 ? 512 : 1024;
        const double third = seconds / 3;
        std::this_thread::sleep_for(std::chrono::duration<double>(third));
        recorder.setCycleFrames(other);
        std::this_thread::sleep_for(std::chrono::duration<double>(third));
        during = recorder.cycleFrames();
        recorder.setCycleFrames(before);
        std::this_thread::sleep_for(std::chrono::duration<double>(third));
    });
    std::printf("  cycles of %u frames, then %u, then %u again\n", before, during, before);
    EXPECT_EQ(during, other) << "the server kept its cycle of " << before << " frames";
    ASSERT_GE(take.onsets.size(), 80u);
    ExpectEveryStepOnItsFrame(take, 2);
}

// midi_out: Song Position Pointer and Continue, so that a receiver stands on a whole pattern whenever
// step 0 plays, a clock tick every 1/24 beat on its own frame of the straight grid, a note-on with every
// sounding step on the frame its sound starts (velocity 127 when accented) and its note-off half a step
// later, and Stop after the last tick.
TEST(JackOutput, MidiOutPlacesEveryMessageOnItsFrame)
{
    if (!JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    const struct {
        std::int32_t stepsPerBeat;
        std::int32_t beatsPerMinute;
        Feel feel;
    } takes[] = {{4, 120, {}}, {8, 119, {}}, {4, 119, {.swing = 60, .accents = (1u << 1) | (1u << 4)}}, {2, 97, {.swing = 66.7}}};
    for (const auto& t : takes) {
        SCOPED_TRACE(testing::Message() << t.stepsPerBeat << " steps a beat at " << t.beatsPerMinute << " BPM, swing "
                                        << t.feel.swing);
        const Take take = PlayThroughJack(t.stepsPerBeat, t.beatsPerMinute, 5.0, t.feel);
        ASSERT_GE(take.midi.size(), 40u);
        // At 1/32 the first step holds half a sixteenth: its note may come before the clock starts.
        const auto position = std::find_if(take.midi.begin(), take.midi.end(), [](const auto& m) { return m.bytes[0] != 0x99 && m.bytes[0] != 0x89; });
        ASSERT_TRUE(position + 1 < take.midi.end() && position->size == 3 && position->bytes[0] == 0xF2)
            << "the first message but the notes is not Song Position Pointer";
        ASSERT_TRUE(Is(position[1], {0xFB})) << "Continue does not follow it";
        EXPECT_EQ(position[0].frame, position[1].frame);
        const std::int64_t pointer = position->bytes[1] | position->bytes[2] << 7;
        const double fps = take.framesPerStep;
        const int clocksPerStep = 24 / t.stepsPerBeat;
        // The grid's origin: run step 0 plays pattern step 1 (the position starts at 1), swung as an odd step.
        const auto firstNote = std::find_if(take.midi.begin(), take.midi.end(), [](const auto& m) { return m.bytes[0] == 0x99; });
        ASSERT_NE(firstNote, take.midi.end());
        const std::int64_t origin = firstNote->frame - std::llround((t.feel.swing / 50 - 1) * fps);

        std::int64_t ticks = 0, offTicks = 0, offNotes = 0, offNoteOffs = 0, lastTick = 0, stops = 0, stopFrame = 0;
        std::int64_t offBars = 0, bars = 0;
        std::vector<std::int64_t> noteOnFrames, strayNoteOffs;
        std::int64_t receiver = 6 * pointer - 1; // a receiver's place in ticks: the first tick is the pointer's
        for (std::size_t i = 0; i < take.midi.size(); ++i) {
            const jacktest::MidiHeard& message = take.midi[i];
            if (&message == &position[0] || &message == &position[1])
                continue;
            const std::int64_t frame = message.frame;
            if (Is(message, {0xF8})) {
                const auto k = std::llround(static_cast<double>(frame - origin) * clocksPerStep / fps);
                if (frame != origin + std::llround(static_cast<double>(k) / clocksPerStep * fps) && ++offTicks <= 5)
                    std::printf("  clock tick %lld on frame %lld\n", static_cast<long long>(k), static_cast<long long>(frame));
                EXPECT_EQ(stops, 0) << "a tick after Stop";
                lastTick = frame;
                ++ticks;
                ++receiver;
            } else if (message.size == 3 && message.bytes[0] == 0x99) {
                // Run step n is pattern step (n + 1) % 16: the position starts at 1.
                const auto n = std::llround(static_cast<double>(frame - origin) / fps - (t.feel.swing / 100 - 0.5));
                const int step = static_cast<int>((n + 1) % 16);
                if (step == 0 && lastTick == frame) { // the tick on its frame came first
                    ++bars;
                    if (receiver % (16 * clocksPerStep) != 0 && ++offBars <= 5)
                        std::printf("  step 0 at run step %lld: the receiver is %lld ticks into a pattern\n",
                                    static_cast<long long>(n), static_cast<long long>(receiver % (16 * clocksPerStep)));
                }
                const double shift = step % 2 != 0 ? t.feel.swing / 50 - 1 : 0;
                if (frame != origin + std::llround((static_cast<double>(n) + shift) * fps) && ++offNotes <= 5)
                    std::printf("  note-on of run step %lld on frame %lld\n", static_cast<long long>(n), static_cast<long long>(frame));
                EXPECT_EQ(message.bytes[1], 36) << "track 1 plays the kick's note";
                EXPECT_EQ(message.bytes[2], (t.feel.accents >> step & 1u) != 0 ? 127 : 100) << "step " << step;
                noteOnFrames.push_back(frame);
            } else if (message.size == 3 && message.bytes[0] == 0x89) {
                const bool follows = std::any_of(noteOnFrames.begin(), noteOnFrames.end(), [&](std::int64_t on) {
                    return frame == on + std::llround(fps / 2);
                });
                if (!follows)
                    strayNoteOffs.push_back(frame); // fine where Stop ends the note still held
            } else if (Is(message, {0xFC})) {
                ++stops;
                stopFrame = frame;
            }
        }
        for (const std::int64_t frame : strayNoteOffs) {
            if ((stops == 0 || frame != stopFrame) && ++offNoteOffs <= 5)
                std::printf("  a note-off on frame %lld is half a step after no note-on, and not on Stop\n", static_cast<long long>(frame));
        }
        // A late cycle may move the ticks it held (a tick of the slowest clock here is 496 frames).
        EXPECT_LE(offTicks, 2 * kDisturbedPerLateCycle * take.xruns) << "ticks off the grid";
        // A tick a late cycle lost moves a receiver's count for good; without one, every bar line is on step 0.
        EXPECT_GE(bars, 1);
        if (take.xruns == 0) {
            EXPECT_EQ(offBars, 0) << "step 0 away from a receiver's bar line";
        }
        EXPECT_LE(offNotes, kDisturbedPerLateCycle * take.xruns) << "note-ons off the grid";
        EXPECT_LE(offNoteOffs, kDisturbedPerLateCycle * take.xruns) << "note-offs not half a step after their note-on";
        // The recorder itself may miss the cycle that held Stop, when it ran late after the last tick.
        const bool stopMayBeUnheard = std::any_of(take.unheard.begin(), take.unheard.end(),
                                                  [&](const auto& stretch) { return static_cast<std::int64_t>(stretch.to) > lastTick; });
        if (stops == 0 && stopMayBeUnheard) {
            std::printf("  Stop fell where the recorder heard nothing\n");
        } else {
            EXPECT_EQ(stops, 1) << "Stop is sent once";
            EXPECT_GE(stopFrame, lastTick);
        }
        EXPECT_GE(ticks, static_cast<std::int64_t>(4.0 * 24 * t.beatsPerMinute / 60)) << "ticks missing";
        EXPECT_GE(noteOnFrames.size(), 10u);
        // Every sound began on its note-on's frame.
        int unmatched = 0;
        for (const std::int64_t onset : take.onsets) {
            if (std::find(noteOnFrames.begin(), noteOnFrames.end(), onset) == noteOnFrames.end() && ++unmatched <= 5)
                std::printf("  a sound on frame %lld without a note-on there\n", static_cast<long long>(onset));
        }
        EXPECT_LE(unmatched, kDisturbedPerLateCycle * take.xruns) << "sounds without a note-on";
    }
}

} // namespace

namespace {

// Stop at a tempo of one beat a minute, a note held for 30 s: it ends at once, and the next run's note
// goes out when it plays, not after the old note's end.
TEST(JackOutput, StopAtOneBeatAMinuteEndsTheHeldNoteAtOnceAndHoldsBackNoLaterRun)
{
    if (!JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    std::vector<std::int64_t> stops;  // recorder frames, read just before Stop
    std::vector<std::int64_t> starts; // likewise before Start
    const Take take = PlayThroughJack(1, 1, 0.6, {}, [&](jacktest::JackRecorder& recorder, double seconds) {
        DrumEngine& engine = *g_engine;
        const auto now = [&] { return static_cast<std::int64_t>(recorder.frameNow() - recorder.firstFrame()); };
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stops.push_back(now());
        engine.playing = false;
        engine.WakeClock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        starts.push_back(now());
        engine.stepPosition = 1;
        engine.runs.fetch_add(1);
        engine.playing = true;
        engine.WakeClock();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stops.push_back(now()); // PlayThroughJack stops right after this
    });
    // A step is placed a lead ahead and a reply takes a cycle or two; a late wake-up may add a little.
    constexpr std::int64_t kSoon = 12000;
    std::vector<std::int64_t> ons, offs;
    for (const jacktest::MidiHeard& message : take.midi) {
        if (message.size == 3 && (message.bytes[0] == 0x99 || message.bytes[0] == 0x89) && message.bytes[1] == 36)
            (message.bytes[0] == 0x99 ? ons : offs).push_back(message.frame);
    }
    ASSERT_EQ(ons.size(), 2u) << "one note a run";
    ASSERT_EQ(offs.size(), 2u) << "a stop left a note held";
    ASSERT_EQ(stops.size(), 2u);
    for (std::size_t run = 0; run < 2; ++run) {
        std::printf("  run %zu: the note-off %lld frames after Stop was asked for\n", run + 1,
                    static_cast<long long>(offs[run] - stops[run]));
        EXPECT_GE(offs[run], stops[run]);
        EXPECT_LT(offs[run] - stops[run], kSoon) << "the stop of run " << run + 1 << " did not end its note at once";
    }
    EXPECT_LT(ons[1] - starts[0], kSoon) << "the second run's note was held back";
}

} // namespace
