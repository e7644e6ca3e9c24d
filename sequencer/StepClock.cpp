#include "StepClock.h"

#include "PatternShape.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Without an output the grid still counts frames, at this rate, on the system clock.
constexpr int kNominalRate = 48000;

bool HasOutput(const DrumEngine& engine)
{
    return engine.audio && engine.audio->outputSampleRate() > 0;
}

// The earliest output frame a start made at `moment` can take exactly.
std::int64_t FrameForMoment(const DrumEngine& engine, platform::Ticks moment)
{
    if (HasOutput(engine))
        return engine.audio->frameForMoment(moment);
    return std::llround(static_cast<double>(moment) / static_cast<double>(platform::TickFrequency()) * kNominalRate);
}

// When a start for `frame` must be made, at the latest.
platform::Ticks MomentForFrame(const DrumEngine& engine, std::int64_t frame)
{
    if (HasOutput(engine))
        return engine.audio->momentForFrame(frame);
    return static_cast<platform::Ticks>(
        std::floor(static_cast<double>(frame) / kNominalRate * static_cast<double>(platform::TickFrequency())));
}

double CurrentFramesPerStep(const DrumEngine& engine)
{
    return FramesPerStep(GridRate(engine), engine.stepsPerBeat.load(), engine.beatsPerMinute.load());
}

std::int64_t DueFrame(const StepGrid& grid, std::int64_t step, double framesPerStep, double swingShift = 0)
{
    return grid.origin + std::llround((static_cast<double>(step) + swingShift) * framesPerStep);
}

// The first frame a step fired at `now` can still take exactly. Without an output nothing is mixed; a
// step counts as gone by once its moment is further past than a late wake-up would leave it.
std::int64_t FirstPlaceableFrame(const DrumEngine& engine, platform::Ticks now)
{
    if (HasOutput(engine))
        return std::max(engine.audio->firstPlaceableFrame(), std::int64_t{0});
    return FrameForMoment(engine, now - engine.stepLead.load());
}

// The first step of the grid, from `from` on, whose frame is `frame` or later.
std::int64_t FirstStepFrom(const StepGrid& grid, std::int64_t from, std::int64_t frame, double framesPerStep)
{
    auto step = std::max(from, static_cast<std::int64_t>(std::ceil(static_cast<double>(frame - grid.origin) / framesPerStep)) - 1);
    while (DueFrame(grid, step, framesPerStep) < frame)
        ++step;
    return step;
}

// Moves the counter on by `steps` steps, as firing them would, without sounding them.
void SkipSteps(DrumEngine& engine, std::int64_t steps)
{
    const std::int64_t length = std::abs(static_cast<std::int64_t>(engine.beatsPerPattern.load()));
    const std::int64_t next = engine.stepCounter.load() % length; // the step the next fire would play
    engine.stepCounter.store(static_cast<std::int32_t>((next + steps - 1) % length + 1));
}

// Sleeps until the next step should fire, or until Stop or quit, whichever comes first. Where the step
// lands does not depend on how punctual this wake-up is, so there is nothing to watch for.
void WaitForNextStep(DrumEngine& engine, const StepGrid& grid)
{
    auto interrupted = [&] { return engine.quit.load() || !engine.playing.load(); };
    // A step whose moment has passed but that is not due waits for an output that stands still.
    static constexpr platform::Ticks kOutputStillPoll = platform::TicksFromSeconds(0.002);
    // The wake-up is worked out from the output's clock as it reads now; it is checked again at least
    // this often, so that a clock that moves on a stream's hiccup can never hold the steps back for long.
    static constexpr platform::Ticks kLongestSleep = platform::TicksFromSeconds(0.1);
    std::unique_lock lock(engine.clockMutex);
    const auto wake = NextWake(engine, grid);
    if (!wake)
        engine.clockWake.wait(lock, interrupted);
    else {
        const platform::Ticks now = platform::Now();
        const platform::Ticks until = *wake > now ? std::min(*wake, now + kLongestSleep) : now + kOutputStillPoll;
        engine.clockWake.wait_until(lock, platform::TimePointFromTicks(until), interrupted);
    }
}

// Whether the clock plays its own grid now: playing, and following no other program's clock.
bool PlaysOwnGrid(const DrumEngine& engine)
{
    return engine.playing.load() && engine.sync == SyncSource::Own;
}

void WaitWhileStopped(DrumEngine& engine)
{
    // A while after playback stops, the output is closed: an idle drum machine should cost nothing.
    auto woken = [&] { return engine.quit.load() || PlaysOwnGrid(engine); };
    std::unique_lock lock(engine.clockMutex);
    if (engine.clockWake.wait_for(lock, engine.idleBeforeClosingOutput, woken))
        return;
    if (engine.audio) {
        lock.unlock();
        engine.audio->suspendOutput([&engine] { return !PlaysOwnGrid(engine); });
        lock.lock();
    }
    engine.clockWake.wait(lock, woken);
}

} // namespace

double SwingShift(const DrumEngine& engine)
{
    const std::int32_t length = engine.beatsPerPattern.load();
    if (length == 0)
        return 0;
    const std::int32_t step = engine.stepCounter.load() % length;
    return step % 2 != 0 ? 2 * engine.swing.load() - 1 : 0;
}

double FramesPerStep(int outputRate, std::int32_t stepsPerBeat, std::int32_t beatsPerMinute)
{
    // Unsigned multiplication wraps without undefined behaviour; the conversion back is modular.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(stepsPerBeat) *
                                                   static_cast<std::uint32_t>(beatsPerMinute));
    return static_cast<double>(outputRate) * 60.0 / static_cast<double>(product);
}

int GridRate(const DrumEngine& engine)
{
    return HasOutput(engine) ? engine.audio->outputSampleRate() : kNominalRate;
}

void FireStep(DrumEngine& engine, std::int64_t frame, const StepActions& actions)
{
    // Truncating remainder: a negative length plays like its absolute value, as the counter is positive.
    const std::int32_t step = engine.stepCounter.load() % engine.beatsPerPattern.load();
    engine.stepCounter.store(step + 1);
    const bool audible = step >= 0 && step < kStepsPerRow;
    if (actions.stepFired)
        actions.stepFired(audible ? step : -1, frame);
    if (!audible)
        return;
    const float gain = (engine.accents.load() >> step & 1u) != 0 ? engine.accentGain.load() : 1.0f;
    for (int track = 1; track <= kTrackCount; ++track) {
        if (actions.isCellChecked(track, step))
            actions.playNote(track, frame, gain);
    }
}

bool CheckStep(DrumEngine& engine, StepGrid& grid, platform::Ticks now, const StepActions& actions)
{
    const double framesPerStep = CurrentFramesPerStep(engine);
    if (std::isinf(framesPerStep) || std::isnan(framesPerStep))
        return false; // the product wrapped to 0: no step is ever due
    const std::uint32_t run = engine.runs.load();
    const std::int64_t earliest = FrameForMoment(engine, now);
    // A run's first step is placed one lead ahead, so that the steps after it have the same lead as it.
    if (!grid.anchored || grid.run != run) {
        grid = {.run = run, .anchored = true, .origin = FrameForMoment(engine, now + engine.stepLead.load()), .fired = 0};
        if (actions.runAnchored)
            actions.runAnchored(grid, framesPerStep);
    }

    if (framesPerStep > 0) {
        // Steps whose frames went by while the clock could not fire them (a box held it, the machine
        // stalled) are not made up: the pattern moves on past them unheard, and every later step keeps
        // its frame of the grid, so a stall is a gap and never a shift.
        const std::int64_t placeable = FirstPlaceableFrame(engine, now);
        if (DueFrame(grid, grid.fired, framesPerStep, SwingShift(engine)) < placeable) {
            // Judged by straight frames from here; a swung step falls later still, so it is placeable too.
            const std::int64_t next = FirstStepFrom(grid, grid.fired, placeable, framesPerStep);
            SkipSteps(engine, next - grid.fired);
            grid.fired = next;
        }
    } else if (DueFrame(grid, grid.fired + 1, framesPerStep) <= earliest) {
        // A negative interval: every check is due, on the frame of the check.
        grid.origin = earliest;
        grid.fired = 0;
    }
    const std::int64_t due = DueFrame(grid, grid.fired, framesPerStep, framesPerStep > 0 ? SwingShift(engine) : 0);
    if (FrameForMoment(engine, now + engine.stepLead.load()) < due)
        return false;
    if (actions.gridStepFired)
        actions.gridStepFired(grid, grid.fired, framesPerStep);
    FireStep(engine, due, actions);
    ++grid.fired;
    return true;
}

std::optional<platform::Ticks> NextWake(const DrumEngine& engine, const StepGrid& grid)
{
    const double framesPerStep = CurrentFramesPerStep(engine);
    if (std::isinf(framesPerStep) || std::isnan(framesPerStep))
        return std::nullopt;
    if (!grid.anchored || grid.run != engine.runs.load())
        return platform::Now();
    return MomentForFrame(engine, DueFrame(grid, grid.fired, framesPerStep, SwingShift(engine))) - engine.stepLead.load();
}

platform::Ticks HeardAt(const DrumEngine& engine, std::int64_t frame)
{
    // The moment a start must be made for the frame, and the output's latency after it.
    return MomentForFrame(engine, frame) + (HasOutput(engine) ? engine.audio->outputLatency() : 0);
}

platform::ClockPace PaceOf(const DrumEngine& engine)
{
    const double framesPerStep = CurrentFramesPerStep(engine);
    const double framesPerMillisecond = GridRate(engine) / 1000.0;
    return framesPerStep < framesPerMillisecond ? platform::ClockPace::EveryCheck : platform::ClockPace::Timed;
}

void RunStepClock(DrumEngine& engine, const StepActions& actions)
{
    StepGrid grid;
    auto pace = platform::ClockPace::Timed;
    bool runFired = false; // the run under way has fired a step
    for (;;) {
        if (engine.quit.load())
            return;
        if (PlaysOwnGrid(engine) && PaceOf(engine) != pace) {
            pace = PaceOf(engine);
            if (actions.paceChanged)
                actions.paceChanged(pace);
        }
        // Marked busy before `playing` is read, so a Start that sees the clock idle knows that any
        // later pass will find playback off.
        engine.stepBusy.store(true);
        const bool fired = PlaysOwnGrid(engine) && CheckStep(engine, grid, platform::Now(), actions);
        const bool playing = PlaysOwnGrid(engine);
        engine.stepBusy.store(false);
        runFired = runFired || fired;
        if (!playing && runFired) {
            runFired = false;
            if (actions.runEnded)
                actions.runEnded();
        }
        if (!playing)
            WaitWhileStopped(engine);
        else if (!fired)
            WaitForNextStep(engine, grid);
    }
}
