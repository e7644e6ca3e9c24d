#include "StepClockThread.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"

#include "platform/qt/Application.h"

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
    platform::ProcessEventsUntil([this] { return ended_.load(); });
    thread_.join();
}
