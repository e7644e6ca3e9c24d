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

// The rate of the grid's frames, and where it last changed; a nominal rate, never changing, without an output.
audio::OutputRate RateOf(const DrumEngine& engine)
{
    if (HasOutput(engine))
        return engine.audio->outputRate();
    return {.rate = kNominalRate};
}

double FramesPerStepOf(const DrumEngine& engine, const PlaySnapshot& play)
{
    return FramesPerStep(GridRate(engine), play.stepsPerBeat, play.beatsPerMinute);
}

// The first frame a step fired at `now` can still take exactly. Without an output nothing is mixed; a
// step counts as gone by once its moment is further past than a late wake-up would leave it.
std::int64_t FirstPlaceableFrame(const DrumEngine& engine, platform::Ticks now)
{
    if (HasOutput(engine))
        return std::max(engine.audio->firstPlaceableFrame(), std::int64_t{0});
    return FrameForMoment(engine, now - engine.stepLead.load());
}

// The position as the window's Start and the follower know it: one past the place of the last step
// given, so that the next run or pass goes on from there.
void StorePosition(DrumEngine& engine, const Sequencer& sequencer, const PlaySnapshot& play)
{
    if (play.length != 0)
        engine.stepPosition.store(static_cast<std::int32_t>(sequencer.placeOf(play, sequencer.nextIndex() - 1).place + 1));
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
    // A while after playback stops, the output is closed: an idle drum machine should cost nothing. A
    // sound heard on its own opens it again, and the while starts over.
    auto woken = [&] { return engine.quit.load() || PlaysOwnGrid(engine); };
    std::unique_lock lock(engine.clockMutex);
    for (;;) {
        const std::uint32_t heard = engine.soundsHeard.load();
        auto heardAnother = [&] { return woken() || engine.soundsHeard.load() != heard; };
        if (engine.clockWake.wait_for(lock, engine.idleBeforeClosingOutput, heardAnother)) {
            if (woken())
                return;
            continue;
        }
        if (engine.audio) {
            lock.unlock();
            engine.audio->suspendOutput([&engine, heard] { return !PlaysOwnGrid(engine) && engine.soundsHeard.load() == heard; });
            lock.lock();
        }
        engine.clockWake.wait(lock, heardAnother);
        if (woken())
            return;
    }
}

} // namespace

void StepSink::step(int step, std::int64_t frame, const StepPlace& place)
{
    ++steps_;
    if (actions_.stepFired)
        actions_.stepFired(step, frame, place);
}

void StepSink::note(int track, std::int64_t frame, float gain, int layer)
{
    actions_.playNote(track, frame, gain, layer);
}

void StepSink::choke(int track, std::int64_t frame)
{
    if (actions_.chokeNote)
        actions_.chokeNote(track, frame);
}

void StepSink::midi(std::int64_t frame, const std::uint8_t* bytes, int size)
{
    if (actions_.sendMidi)
        actions_.sendMidi(frame, bytes, size);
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

bool CheckStep(DrumEngine& engine, StepGrid& grid, platform::Ticks now, const StepActions& actions)
{
    const PlayState::Hold held = engine.play.read(PlayState::Reader::StepClock);
    const PlaySnapshot& play = *held;
    const bool midiOut = actions.sendMidi != nullptr;
    const audio::OutputRate rate = RateOf(engine);
    const double framesPerStep = FramesPerStep(rate.rate, play.stepsPerBeat, play.beatsPerMinute);
    if (std::isinf(framesPerStep) || std::isnan(framesPerStep))
        return false; // the product wrapped to 0: no step is ever due
    StepSink sink(actions);
    const std::uint32_t run = engine.runs.load();
    // A run's first step is placed one lead ahead, so that the steps after it have the same lead as it.
    const std::int64_t ahead = FrameForMoment(engine, now + engine.stepLead.load());
    const bool starting = !grid.anchored || grid.run != run;
    if (starting) {
        grid.run = run;
        grid.anchored = true;
        grid.rateChanges = rate.changes;
        grid.sequencer.setMidiOut(midiOut);
        grid.sequencer.start({.origin = ahead, .framesPerStep = std::max(framesPerStep, 0.0), .first = engine.stepPosition.load(),
                                 .rate = rate.rate},
                             midiOut && play.midiClock && framesPerStep > 0);
    } else if (grid.rateChanges != rate.changes) {
        // The output came back at another rate: the run goes on in time as it was, at the new rate.
        grid.rateChanges = rate.changes;
        grid.sequencer.changeRate(rate.since, std::max(framesPerStep, 0.0), rate.rate);
    }
    if (framesPerStep > 0) {
        // Steps whose frames went by while the clock could not fire them (a box held it, the machine
        // stalled) are not made up: the pattern moves on past them unheard, and every later step keeps
        // its frame of the grid, so a stall is a gap and never a shift.
        grid.sequencer.render(play, FirstPlaceableFrame(engine, now), ahead + 1, sink);
    } else {
        // A negative interval: every check is due, on the frame of the check (the first a lead ahead).
        grid.sequencer.playNextStep(play, starting ? ahead : FrameForMoment(engine, now), sink);
    }
    StorePosition(engine, grid.sequencer, play);
    return sink.steps() > 0;
}

std::optional<platform::Ticks> NextWake(const DrumEngine& engine, const StepGrid& grid)
{
    const PlayState::Hold play = engine.play.read(PlayState::Reader::StepClock);
    const double framesPerStep = FramesPerStepOf(engine, *play);
    if (std::isinf(framesPerStep) || std::isnan(framesPerStep))
        return std::nullopt;
    if (!grid.anchored || grid.run != engine.runs.load())
        return platform::Now();
    const std::optional<std::int64_t> next = grid.sequencer.nextFrame(*play);
    if (!next)
        return platform::Now(); // a negative interval: every check is due
    return MomentForFrame(engine, *next) - engine.stepLead.load();
}

platform::Ticks HeardAt(const DrumEngine& engine, std::int64_t frame)
{
    // The moment a start must be made for the frame, and the output's latency after it.
    return MomentForFrame(engine, frame) + (HasOutput(engine) ? engine.audio->outputLatency() : 0);
}

platform::ClockPace PaceOf(const DrumEngine& engine)
{
    const double framesPerStep = FramesPerStepOf(engine, *engine.play.read(PlayState::Reader::StepClock));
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
            // The MIDI notes still held end, and a clock's receiver stops.
            StepSink sink(actions);
            grid.sequencer.stop(FirstPlaceableFrame(engine, platform::Now()), sink);
        }
        if (!playing)
            WaitWhileStopped(engine);
        else if (!fired)
            WaitForNextStep(engine, grid);
    }
}
