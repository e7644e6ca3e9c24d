#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "sequencer/StepClock.h"

class Playhead;

// What a step does in the running program: plays the window's checked tracks (and, through JACK,
// their MIDI notes and clock) and posts the step to `playhead` when there is one.
StepActions ProgramStepActions(DrumEngine& engine, Playhead* playhead);

// The step clock's thread procedure: runs the loop on g_engine with the window's cells and PlayNote,
// posting each step to `playhead` when there is one.
int StepThread(Playhead* playhead);

// Runs the step clock on its own thread from construction until destruction, with the main window's
// playhead.
// Destroy it on the UI thread after `quit` is set: the destructor keeps handling events until the clock
// has returned, then joins it.
class StepClockThread {
public:
    StepClockThread();
    ~StepClockThread();
    StepClockThread(const StepClockThread&) = delete;
    StepClockThread& operator=(const StepClockThread&) = delete;

private:
    std::atomic<bool> ended_ = false;
    std::thread thread_;
};
