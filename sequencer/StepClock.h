#pragma once

#include "DrumEngine.h"

#include "platform/Clock.h"

#include <cstdint>
#include <functional>

// What a step does outside the engine: the real clock asks the window's cells and plays the tracks;
// tests pass their own.
struct StepActions {
    std::function<bool(int track, int step)> isCellChecked;
    std::function<void(int track, platform::Ticks moment)> playNote;
};

// Clock ticks from one step to the next. The steps-per-minute product wraps as a signed 32-bit
// number: a product of 0 gives an infinite interval (no step is ever due), a negative one a
// negative interval (every check is due).
double StepInterval(platform::Ticks tickFrequency, std::int32_t stepsPerBeat, std::int32_t beatsPerMinute);

// One check at reading `now`: records it and fires a step when more than one interval has passed
// since the last. Returns whether a step fired.
bool CheckStep(DrumEngine& engine, platform::Ticks now, const StepActions& actions);

// Plays the step the counter points at and advances the counter.
void FireStep(DrumEngine& engine, const StepActions& actions);

// The clock's loop: sleeps while stopped, fires due steps while playing, returns once quit is set.
void RunStepClock(DrumEngine& engine, const StepActions& actions);

// The step clock's thread procedure: runs the loop on g_engine with the window's cells and PlayNote.
int StepThread();
