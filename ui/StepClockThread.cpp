/*
 * Runs the step clock on a thread of its own for as long as a StepClockThread exists. StepThread
 * hands RunStepClock its callbacks, which ask the dialog for checked cells, play notes at a given
 * frame and post the playhead. g_engine must be set before construction and stay set until the
 * destructor has joined the thread.
 */
#include "StepClockThread.h"

#include "Playhead.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"

#include "resources/resource.h"

#include "platform/Clock.h"
#include "platform/WindowServices.h"
#include "platform/qt/Application.h"

namespace {

// Below the output's own mixing thread: the mix must never wait for a step.
constexpr int kStepClockPriority = 10;

} // namespace

int StepThread()
{
    DrumEngine& engine = *g_engine;
    platform::RequestPreciseWakeups();
    platform::RequestRealTimePriority(kStepClockPriority);
    RunStepClock(engine, {
                             .isCellChecked =
                                 [&engine](int track, int step) {
                                     return platform::AskIsChecked(*engine.dialog, CellId(track, step));
                                 },
                             .playNote = [](int track, std::int64_t frame) { PlayNote(track, frame); },
                             .stepFired =
                                 [&engine](int step, std::int64_t frame) {
                                     PostPlayhead(*engine.dialog, step, HeardAt(engine, frame));
                                 },
                         });
    return 0;
}

StepClockThread::StepClockThread()
    : thread_([this] {
          StepThread();
          ended_.store(true);
      })
{
}

StepClockThread::~StepClockThread()
{
    g_engine->WakeClock();
    // Events go on being processed while the clock ends; with a bare join, a callback waiting on
    // this thread's events could never finish. The flag is stored after StepThread returns, so the
    // join has little left to wait for.
    platform::ProcessEventsUntil([this] { return ended_.load(); });
    thread_.join();
}
