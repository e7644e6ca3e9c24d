#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr platform::Ticks kFrequency = platform::TickFrequency();

// Records every step and trigger.
struct StepRecorder {
    std::mutex mutex;
    std::vector<std::pair<int, int>> notes;     // (track, step)
    std::vector<std::int64_t> frames;           // where each note was placed
    std::vector<platform::ClockPace> paces;     // as the clock told them
    int lastStep = -1;

    StepActions Actions()
    {
        return {
            .playNote =
                [this](int track, std::int64_t frame, float, int) {
                    std::lock_guard lock(mutex);
                    notes.emplace_back(track, lastStep);
                    frames.push_back(frame);
                },
            .stepFired =
                [this](int step, std::int64_t, const StepPlace&) {
                    std::lock_guard lock(mutex);
                    lastStep = step;
                },
            .paceChanged =
                [this](platform::ClockPace pace) {
                    std::lock_guard lock(mutex);
                    paces.push_back(pace);
                },
        };
    }

    std::size_t NoteCount()
    {
        std::lock_guard lock(mutex);
        return notes.size();
    }
};

// Track 1 checked on every step.
constexpr CellRows kTrackOne{0xFFFF};

TEST(FramesPerStep, FollowsTempoResolutionAndWrapAround)
{
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::int32_t stepsPerBeat;
        std::int32_t beatsPerMinute;
        double frames; // at 48 kHz; +inf: never due; < 0: due at every check
    } cases[] = {
        {4, 120, 6000},        {1, 120, 24000},       {8, 120, 3000},   {8, 536'870'912, infinity},
        {8, 536'870'913, 360000}, {8, 999'999'999, -1}, {4, -120, -1},  {1, -99'999'999, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stepsPerBeat << " x " << c.beatsPerMinute);
        const double frames = FramesPerStep(48000, c.stepsPerBeat, c.beatsPerMinute);
        if (std::isinf(c.frames)) {
            EXPECT_TRUE(std::isinf(frames) && frames > 0);
        } else if (c.frames < 0) {
            EXPECT_LT(frames, 0.0);
        } else {
            EXPECT_DOUBLE_EQ(frames, c.frames);
        }
    }
}

// Without an output the grid counts 48 kHz frames on the system clock: 1 ms is 48 frames.
constexpr platform::Ticks kMs = kFrequency / 1000;

// An engine with no output at 120 BPM in 1/16 (6000 frames, 125 ms a step), every step step 0.
class CheckStep : public testing::Test {
protected:
    DrumEngine engine;
    StepRecorder recorder;
    StepGrid grid;

    void SetUp() override
    {
        engine.play.edit([&](PlaySnapshot& play) {
            play.stepsPerBeat = 4;
            play.length = 1;
            play.cells = kTrackOne;
        });
    }

    bool Check(platform::Ticks now) { return ::CheckStep(engine, grid, now, recorder.Actions()); }
};

// The first check of a run places its step one lead (15 ms) ahead: a check at 985 ms puts the grid's
// origin on frame 48 000, at 1 s, and step n is due from 15 ms before its moment.
TEST_F(CheckStep, StepsFallOnTheGridHoweverLateTheChecks)
{
    EXPECT_TRUE(Check(985 * kMs)) << "the first check of a run fires at once";
    EXPECT_FALSE(Check(1085 * kMs)) << "not yet due";
    EXPECT_TRUE(Check(1111 * kMs)) << "due, a lead before its moment";
    EXPECT_TRUE(Check(1260 * kMs)) << "late, within the lead";
    EXPECT_FALSE(Check(1340 * kMs)) << "lateness is not a new origin";
    EXPECT_TRUE(Check(1361 * kMs));
    EXPECT_EQ(recorder.frames, (std::vector<std::int64_t>{48000, 54000, 60000, 66000}));
}

// A step whose frame has gone by is not made up, and the steps after it keep the grid: a stall is a
// gap, never a shift. The pattern moves on past the missed steps, so it stays in time as well.
TEST_F(CheckStep, FallingBehindSkipsTheMissedStepsAndKeepsTheGrid)
{
    engine.play.edit([&](PlaySnapshot& play) { play.length = 16; });
    engine.stepPosition = 0;
    ASSERT_TRUE(Check(985 * kMs)); // step 0 on frame 48 000
    // A box held the clock for over a second: steps 1 to 8 went by.
    EXPECT_FALSE(Check(2030 * kMs)) << "no burst of the missed steps, and the next is not due yet";
    EXPECT_TRUE(Check(2115 * kMs));
    EXPECT_EQ(recorder.frames, (std::vector<std::int64_t>{48000, 102000}));
    EXPECT_EQ(recorder.notes.back().second, 9) << "the pattern kept its place too";
    EXPECT_EQ(engine.stepPosition.load(), 10);
}

TEST_F(CheckStep, ANewStartPutsTheGridOnANewOrigin)
{
    ASSERT_TRUE(Check(985 * kMs));
    engine.runs = engine.runs + 1;
    EXPECT_TRUE(Check(995 * kMs)) << "the first check after Start fires";
    EXPECT_EQ(recorder.frames.back(), 48480);
}

TEST_F(CheckStep, WrappedTempoNeverFiresAndNegativeTempoAlwaysFires)
{
    engine.play.edit([&](PlaySnapshot& play) { play.stepsPerBeat = 8; });

    engine.play.edit([&](PlaySnapshot& play) { play.beatsPerMinute = 536'870'912; });
    EXPECT_FALSE(Check(1000 * kMs));
    EXPECT_FALSE(NextWake(engine, grid).has_value()) << "nothing to wake for";

    engine.play.edit([&](PlaySnapshot& play) { play.beatsPerMinute = 536'870'913; }); // wraps to 8 steps a minute: 7.5 s
    EXPECT_TRUE(Check(985 * kMs));
    EXPECT_FALSE(Check(8000 * kMs));
    EXPECT_TRUE(Check(8486 * kMs));
    EXPECT_EQ(recorder.frames.back(), 48000 + 360000);

    grid = {};
    engine.play.edit([&](PlaySnapshot& play) { play.beatsPerMinute = -1; });
    for (int check = 0; check < 3; ++check)
        EXPECT_TRUE(Check(500 * kMs)) << "a negative interval is always due";
}

// Fractional step lengths must not drift: each step is placed from its number, not by adding up.
TEST_F(CheckStep, TenThousandStepsLandOnTheRoundedGrid)
{
    struct Case {
        std::int32_t stepsPerBeat;
        std::int32_t beatsPerMinute;
    } cases[] = {{4, 119}, {8, 133}, {2, 97}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stepsPerBeat << " x " << c.beatsPerMinute);
        DrumEngine engine;
        engine.play.edit([&](PlaySnapshot& play) {
            play.stepsPerBeat = c.stepsPerBeat;
            play.beatsPerMinute = c.beatsPerMinute;
            play.length = 1;
            play.cells = kTrackOne;
        });
        StepRecorder recorder;
        StepGrid grid;
        const double framesPerStep = FramesPerStep(48000, c.stepsPerBeat, c.beatsPerMinute);
        const platform::Ticks start = 1000 * kMs;
        for (int step = 0; step < 10000; ++step) {
            // Checks wake anywhere from on time to 4 ms late.
            const platform::Ticks check = start + static_cast<platform::Ticks>(std::llround(
                step * framesPerStep / 48000.0 * kFrequency)) + (step * 7919 % 5) * kMs;
            ASSERT_TRUE(::CheckStep(engine, grid, check, recorder.Actions())) << "step " << step;
        }
        ASSERT_EQ(recorder.frames.size(), 10000u);
        for (int step = 0; step < 10000; ++step)
            ASSERT_EQ(recorder.frames[step], 48720 + std::llround(step * framesPerStep)) << "step " << step;
    }
}

// The output comes back at 44.1 kHz a second into a run at 48 kHz: the run goes on in time, each step
// and each MIDI clock tick where it would have sounded, now 5512.5 and 918.75 of the new frames apart.
TEST(CheckStepAtANewRate, StepsAndClockTicksKeepTheirTime)
{
    DrumEngine engine;
    std::string reason;
    ASSERT_EQ(audio::AudioEngine::Create(engine.audio, reason), audio::kAudioOk) << reason;
    ASSERT_EQ(engine.audio->createOfflineMasteringVoice(engine.masterVoice, 48000, 2), audio::kAudioOk);
    engine.audio->setOfflineClockOrigin(0);
    engine.play.edit([&](PlaySnapshot& play) {
        play.stepsPerBeat = 4;
        play.length = 16;
        play.cells = kTrackOne;
    });
    StepRecorder recorder;
    std::vector<std::int64_t> ticks;
    StepActions actions = recorder.Actions();
    actions.sendMidi = [&](std::int64_t frame, const std::uint8_t* bytes, int size) {
        if (size == 1 && bytes[0] == 0xF8)
            ticks.push_back(frame);
    };
    StepGrid grid;
    std::int64_t since = INT64_MAX;
    std::vector<float> block;
    for (platform::Ticks now = 1000 * kMs; now < 3000 * kMs; now += 5 * kMs) {
        if (now == 2000 * kMs) {
            ASSERT_EQ(engine.audio->setOfflineSampleRate(44100), audio::kAudioOk);
            since = engine.audio->outputRate().since;
        }
        // The output keeps up with the clock, as a device does.
        while (engine.audio->mixedUpTo() < engine.audio->frameForMoment(now)) {
            const auto frames = std::min<std::int64_t>(1024, engine.audio->frameForMoment(now) - engine.audio->mixedUpTo());
            block.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
            engine.audio->renderOffline(block);
        }
        ::CheckStep(engine, grid, now, actions);
    }
    // When an output frame sounds: at 48 kHz up to `since`, at 44.1 kHz from there.
    const auto secondsOf = [&](std::int64_t frame) {
        return frame < since ? frame / 48000.0 : since / 48000.0 + static_cast<double>(frame - since) / 44100.0;
    };
    // A second at each rate: 8 steps and 48 ticks; a few of each at the new rate at least.
    const auto expectEvenlySpaced = [&](const std::vector<std::int64_t>& frames, double seconds, const char* what) {
        ASSERT_GE(std::count_if(frames.begin(), frames.end(), [&](std::int64_t frame) { return frame > since; }), 0.75 / seconds)
            << what << "s at the new rate";
        for (std::size_t k = 0; k < frames.size(); ++k)
            ASSERT_NEAR(secondsOf(frames[k]) - secondsOf(frames[0]), static_cast<double>(k) * seconds, 1.5 / 44100)
                << what << " " << k << " on frame " << frames[k] << ", the rate changed on " << since;
    };
    expectEvenlySpaced(recorder.frames, 0.125, "step");
    expectEvenlySpaced(ticks, 0.125 / 6, "clock tick");
}

// The real loop on its own thread, with the engine's own clock.
class RunningClock : public testing::Test {
protected:
    DrumEngine engine;
    StepRecorder recorder;
    std::future<void> loop;

    void SetUp() override
    {
        engine.play.edit([&](PlaySnapshot& play) { play.cells = kTrackOne; });
        engine.idleBeforeClosingOutput = std::chrono::milliseconds(300); // settings come before the clock
        loop = std::async(std::launch::async, [this] { RunStepClock(engine, recorder.Actions()); });
    }

    void TearDown() override
    {
        engine.quit = true;
        engine.WakeClock();
        loop.wait();
    }

    void Play(std::int32_t stepsPerBeat, std::int32_t beatsPerMinute)
    {
        engine.play.edit([&](PlaySnapshot& play) {
            play.stepsPerBeat = stepsPerBeat;
            play.beatsPerMinute = beatsPerMinute;
        });
        engine.stepPosition = 1;
        engine.runs = engine.runs + 1;
        engine.playing = true;
        engine.WakeClock();
    }

    bool WaitForNotes(std::size_t count, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (recorder.NoteCount() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return recorder.NoteCount() >= count;
    }
};

TEST_F(RunningClock, IdlesWhileStoppedAndPlaysOnceStarted)
{
    engine.play.edit([&](PlaySnapshot& play) { play.length = 1; }); // every step is step 0, checked on track 1
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a stopped clock's silence shows only over time
    EXPECT_EQ(recorder.NoteCount(), 0u);

    Play(8, 6000); // 1.25 ms a step
    EXPECT_TRUE(WaitForNotes(20, std::chrono::seconds(5)));

    engine.playing = false;
    engine.WakeClock();
    // A step under way may finish; once the clock is seen idle, every later pass finds playback off.
    while (engine.stepBusy.load())
        std::this_thread::yield();
    const std::size_t afterStop = recorder.NoteCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // and then nothing more, which shows only over time
    EXPECT_EQ(recorder.NoteCount(), afterStop);
}

// A clock that would fire at every check says so, so that its thread gives up a real-time priority
// it could only hold by never blocking.
TEST(PaceOf, EveryCheckForNegativeOrSubMillisecondSteps)
{
    const struct {
        std::int32_t stepsPerBeat;
        std::int32_t beatsPerMinute;
        platform::ClockPace pace;
    } cases[] = {
        {4, 120, platform::ClockPace::Timed},
        {8, 6000, platform::ClockPace::Timed},               // 1.25 ms a step
        {4, -1, platform::ClockPace::EveryCheck},
        {4, 999'999'999, platform::ClockPace::EveryCheck},   // the product wraps negative
        {8, 536'870'912, platform::ClockPace::Timed},        // wraps to 0: it waits for ever
        {1, 99'999'999, platform::ClockPace::EveryCheck},    // far shorter than a frame
    };
    for (const auto& c : cases) {
        DrumEngine engine;
        engine.play.edit([&](PlaySnapshot& play) {
            play.stepsPerBeat = c.stepsPerBeat;
            play.beatsPerMinute = c.beatsPerMinute;
        });
        EXPECT_EQ(PaceOf(engine), c.pace) << c.stepsPerBeat << " x " << c.beatsPerMinute;
    }
}

TEST_F(RunningClock, SaysWhenItStartsAndStopsFiringAtEveryCheck)
{
    engine.play.edit([&](PlaySnapshot& play) { play.length = 999'999'999; });
    Play(4, -1);
    ASSERT_TRUE(WaitForNotes(1, std::chrono::seconds(5)));
    engine.playing = false;
    engine.play.edit([&](PlaySnapshot& play) { play.length = 1; });
    Play(4, 120);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto paces = [&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.paces;
    };
    while (paces().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(paces(), (std::vector{platform::ClockPace::EveryCheck, platform::ClockPace::Timed}));
}

TEST_F(RunningClock, QuitEndsTheLoopEvenMidInterval)
{
    engine.play.edit([&](PlaySnapshot& play) { play.length = 1; });
    Play(1, 1); // one step a minute: the first at once, the next a minute away
    ASSERT_TRUE(WaitForNotes(1, std::chrono::seconds(5)));
    const auto before = std::chrono::steady_clock::now();
    engine.quit = true;
    engine.WakeClock();
    EXPECT_EQ(loop.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// Counts what the clock asks of the output.
struct OutputWatcher final : audio::AudioEngine {
    std::atomic<int> suspendedWhileIdle = 0;
    audio::AudioResult createMasteringVoice(audio::MasteringVoice*&, audio::OutputKind) override { return audio::kAudioOk; }
    audio::AudioResult createOfflineMasteringVoice(audio::MasteringVoice*&, int, int) override
    {
        return audio::kAudioOk;
    }
    audio::AudioResult createSourceVoice(audio::SourceVoice*&, const audio::WaveFormat&) override
    {
        return audio::kAudioInvalidCall;
    }
    std::string errorText() const override { return {}; }
    void renderOffline(std::span<float>) override {}
    void suspendOutput(const std::function<bool()>& stillIdle) override
    {
        if (stillIdle())
            ++suspendedWhileIdle;
    }
};

TEST_F(RunningClock, ClosesTheOutputAWhileAfterStopping)
{
    auto watcher = std::make_unique<OutputWatcher>();
    OutputWatcher& output = *watcher;
    engine.audio = std::move(watcher);
    engine.play.edit([&](PlaySnapshot& play) { play.length = 1; });
    Play(4, 120);
    ASSERT_TRUE(WaitForNotes(1, std::chrono::seconds(5)));
    const auto stopped = std::chrono::steady_clock::now();
    engine.playing = false;
    engine.WakeClock();
    const auto deadline = stopped + std::chrono::seconds(10);
    while (output.suspendedWhileIdle.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(output.suspendedWhileIdle.load(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(300))
        << "not at once: a restart soon after Stop keeps its output";
    engine.quit = true;
    engine.WakeClock();
    loop.wait();
    engine.audio.reset();
}

} // namespace
