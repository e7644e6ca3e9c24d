#include "StepClock.h"

#include "resources/resource.h"

#include "platform/WindowServices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

double StepInterval(platform::Ticks tickFrequency, std::int32_t stepsPerBeat, std::int32_t beatsPerMinute)
{
    // Unsigned multiplication wraps without undefined behaviour; the conversion back is modular.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(stepsPerBeat) *
                                                   static_cast<std::uint32_t>(beatsPerMinute));
    return static_cast<double>(tickFrequency) / (static_cast<double>(product) / 60.0);
}

namespace {

double CurrentInterval(const DrumEngine& engine)
{
    return StepInterval(engine.tickFrequency, engine.stepsPerBeat.load(), engine.beatsPerMinute.load());
}

// Sleeps until the next step is due, or until Stop or quit, whichever comes first.
// The kernel's wake-ups can be a millisecond late, which would be heard: the clock sleeps until a
// little before the due moment and watches the clock for the rest. The margin follows how late the
// wake-ups have recently been, so a precise kernel costs almost no watching.
void WaitForNextStep(DrumEngine& engine)
{
    static constexpr platform::Ticks kMinMargin = platform::TicksFromSeconds(0.0002);
    static constexpr platform::Ticks kMaxMargin = platform::TicksFromSeconds(0.002);
    static thread_local platform::Ticks margin = kMaxMargin;

    const double interval = CurrentInterval(engine);
    auto interrupted = [&] { return engine.quit.load() || !engine.playing.load(); };
    if (!(interval < static_cast<double>(std::numeric_limits<platform::Ticks>::max() / 4))) {
        std::unique_lock lock(engine.clockMutex);
        engine.clockWake.wait(lock, interrupted);
        return;
    }
    // One tick past the due moment, so the strict comparison finds the step due.
    const auto due = engine.lastStepTicks.load() + static_cast<platform::Ticks>(std::floor(interval)) + 1;
    const auto wake = due - margin;
    if (platform::Now() < wake) {
        std::unique_lock lock(engine.clockMutex);
        if (engine.clockWake.wait_until(lock, platform::TimePointFromTicks(wake), interrupted))
            return;
        const platform::Ticks lateness = platform::Now() - wake;
        margin = std::clamp(std::max(lateness + lateness / 4 + kMinMargin, margin - margin / 16), kMinMargin,
                            kMaxMargin);
    }
    while (platform::Now() < due && !interrupted())
        ; // a few hundred microseconds at most: giving the core away here would cost milliseconds
}

void WaitWhileStopped(DrumEngine& engine)
{
    // A while after playback stops, the output is closed: an idle drum machine should cost nothing.
    static constexpr auto kIdleBeforeSuspending = std::chrono::seconds(2);
    auto woken = [&] { return engine.quit.load() || engine.playing.load(); };
    std::unique_lock lock(engine.clockMutex);
    if (engine.clockWake.wait_for(lock, kIdleBeforeSuspending, woken))
        return;
    if (engine.audio) {
        lock.unlock();
        engine.audio->suspendOutput([&engine] { return !engine.playing.load(); });
        lock.lock();
    }
    engine.clockWake.wait(lock, woken);
}

} // namespace

void FireStep(DrumEngine& engine, const StepActions& actions)
{
    // Truncating remainder: a negative length plays like its absolute value, as the counter is positive.
    const std::int32_t step = engine.stepCounter.load() % engine.beatsPerPattern.load();
    engine.stepCounter.store(step + 1);
    if (step < 0 || step >= kStepsPerRow)
        return;
    const platform::Ticks moment = engine.nowTicks.load();
    for (int track = 1; track <= kTrackCount; ++track) {
        if (actions.isCellChecked(track, step))
            actions.playNote(track, moment);
    }
}

bool CheckStep(DrumEngine& engine, platform::Ticks now, const StepActions& actions)
{
    engine.nowTicks.store(now);
    const platform::Ticks reference = engine.lastStepTicks.load();
    const double elapsed = static_cast<double>(now - reference);
    if (!(CurrentInterval(engine) < elapsed))
        return false;
    FireStep(engine, actions);
    // The reference moves to the reading that detected the step, however long the step took.
    engine.lastStepTicks.store(now);
    return true;
}

void RunStepClock(DrumEngine& engine, const StepActions& actions)
{
    for (;;) {
        if (engine.quit.load())
            return;
        // Marked busy before `playing` is read, so a Start that sees the clock idle knows that any
        // later pass will find playback off.
        engine.stepBusy.store(true);
        const bool fired = engine.playing.load() && CheckStep(engine, platform::Now(), actions);
        const bool playing = engine.playing.load();
        engine.stepBusy.store(false);
        if (!playing)
            WaitWhileStopped(engine);
        else if (!fired)
            WaitForNextStep(engine);
    }
}

int StepThread()
{
    DrumEngine& engine = *g_engine;
    platform::RequestPreciseWakeups();
    RunStepClock(engine, {
                             .isCellChecked =
                                 [&engine](int track, int step) {
                                     return platform::AskIsChecked(*engine.dialog, CellId(track, step));
                                 },
                             .playNote = [](int track, platform::Ticks moment) { PlayNote(track, moment); },
                         });
    return 0;
}
