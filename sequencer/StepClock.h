#pragma once

#include "DrumEngine.h"

#include "platform/Clock.h"
#include "platform/Scheduling.h"

#include <cstdint>
#include <functional>
#include <optional>

struct StepGrid;

// What a step does outside the engine: the real clock asks the window's cells and plays the tracks;
// tests pass their own.
struct StepActions {
    std::function<bool(int track, int step)> isCellChecked;
    // Sounds `track` on output frame `frame` (see audio::AudioEngine::frameForMoment), `gain` times
    // as loud as the track's own level: more than 1 on an accented step.
    std::function<void(int track, std::int64_t frame, float gain)> playNote;
    // Told of every step as it fires, before its cells are asked: the step (-1 for a silent step past
    // 16) and its output frame. Optional; it must not wait for anything.
    std::function<void(int step, std::int64_t frame)> stepFired;
    // Told when the clock starts firing a step at every check, without sleeping in between (a negative
    // or wrapped tempo, steps far shorter than a millisecond), and when it sleeps between steps again.
    // Optional.
    std::function<void(platform::ClockPace pace)> paceChanged;
    // Told when a run's grid is laid (at its first check, before any step fires, and ahead of its
    // first frame), with the frames a step lasts. Optional.
    std::function<void(const StepGrid& grid, double framesPerStep)> runAnchored;
    // Told as each step of a run fires, before its notes: the run's grid, the step's index on it (0 is
    // the run's first step) and the frames a step lasts. Optional.
    std::function<void(const StepGrid& grid, std::int64_t index, double framesPerStep)> gridStepFired;
    // Told when playback stops after a run that fired steps. Optional.
    std::function<void()> runEnded;
};

// Where the steps of a run fall, in output frames: step n after the origin is due on
// origin + round(n × framesPerStep), computed from n so that nothing accumulates at any tempo.
// Threading: the step clock's own state, on its thread only.
struct StepGrid {
    std::uint32_t run = 0;     // the Start it belongs to (DrumEngine::runs)
    bool anchored = false;     // false until the first check of a run
    std::int64_t origin = 0;   // output frame of the run's first step, or of its last re-anchoring
    std::int64_t fired = 0;    // steps fired since the origin
};

// Output frames from one step to the next. The steps-per-minute product wraps as a signed 32-bit
// number: a product of 0 gives an infinite interval (no step is ever due), a negative one a
// negative interval (every check is due).
double FramesPerStep(int outputRate, std::int32_t stepsPerBeat, std::int32_t beatsPerMinute);

// The rate of the output frames the grid counts: the output's own, or a nominal one without an output.
int GridRate(const DrumEngine& engine);

// One check at reading `now`: fires the step that is due, if any, placed on its frame; a check that
// finds the clock more than one step behind fires one step at once and re-anchors the grid there.
// Returns whether a step fired.
bool CheckStep(DrumEngine& engine, StepGrid& grid, platform::Ticks now, const StepActions& actions);

// Plays the step the counter points at, on output frame `frame`, and advances the counter.
void FireStep(DrumEngine& engine, std::int64_t frame, const StepActions& actions);

// The clock reading at which the grid's next step should be fired: a little before the output must
// have it. Nothing when no step will ever be due.
std::optional<platform::Ticks> NextWake(const DrumEngine& engine, const StepGrid& grid);

// The clock reading at which a step placed on `frame` is heard: when the output plays it.
platform::Ticks HeardAt(const DrumEngine& engine, std::int64_t frame);

// How far, in steps, the swing moves the step the counter fires next: the second of each pair of the
// pattern's own steps (an odd step) comes 2 × swing - 1 of a step late; none at 50 %.
double SwingShift(const DrumEngine& engine);

// How the clock runs at the engine's tempo: steps shorter than a millisecond come faster than it can
// sleep between them, and a negative interval makes every check due.
platform::ClockPace PaceOf(const DrumEngine& engine);

// The clock's loop: sleeps while stopped, fires due steps while playing, returns once quit is set.
void RunStepClock(DrumEngine& engine, const StepActions& actions);
