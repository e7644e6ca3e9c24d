#include "StepClockThread.h"

#include "ui/MainWindowState.h"
#include "ui/Playhead.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/MidiOut.h"
#include "sequencer/StepClock.h"

#include "resources/resource.h"

#include "platform/Clock.h"
#include "platform/Scheduling.h"
#include "platform/qt/Application.h"

namespace {

// Below the output's own mixing thread: the mix must never wait for a step.
constexpr int kStepClockPriority = 10;

// A clock that fires at every check never blocks: at a real-time priority the kernel would kill the
// program for it (RLIMIT_RTTIME), and nothing else could run on its core. It plays those steps at the
// normal priority instead. Where real time is refused, steps are fired earlier, as a busy machine
// wakes a normal thread late.
void FollowPace(platform::ClockPace pace)
{
    const bool realTime = pace == platform::ClockPace::Timed && platform::RequestRealTimePriority(kStepClockPriority);
    if (pace != platform::ClockPace::Timed)
        platform::RequestNormalPriority();
    g_engine->stepLead.store(realTime ? DrumEngine::kRealTimeStepLead : DrumEngine::kNormalStepLead);
}

} // namespace

StepActions ProgramStepActions(DrumEngine& engine, MidiSender& midi, Playhead* playhead)
{
    const bool sendsMidi = engine.outputKind == audio::OutputKind::Jack; // only JACK's output has a MIDI port
    return {
        .isCellChecked = [&engine](int track, int step) { return IsCellChecked(engine.cells.load(), track, step); },
        .playNote =
            [&engine, &midi, sendsMidi](int track, std::int64_t frame, float gain) {
                PlayNote(track, frame, gain);
                if (sendsMidi)
                    midi.note(track, frame, gain > 1.0f,
                              FramesPerStep(GridRate(engine), engine.stepsPerBeat.load(), engine.beatsPerMinute.load()));
            },
        .stepFired =
            [&engine, playhead](int step, std::int64_t frame) {
                if (playhead != nullptr)
                    playhead->post(step, HeardAt(engine, frame), engine.runs.load());
            },
        .paceChanged = FollowPace,
        .runAnchored =
            [&midi, sendsMidi](const StepGrid& grid, double framesPerStep) {
                if (sendsMidi)
                    midi.start(grid, framesPerStep);
            },
        .gridStepFired =
            [&midi, sendsMidi](const StepGrid& grid, std::int64_t index, double framesPerStep) {
                if (sendsMidi)
                    midi.clock(grid, index, framesPerStep);
            },
        .runEnded =
            [&midi, sendsMidi] {
                if (sendsMidi)
                    midi.stop();
            },
    };
}

int StepThread(Playhead* playhead)
{
    DrumEngine& engine = *g_engine;
    platform::RequestPreciseWakeups();
    FollowPace(platform::ClockPace::Timed);
    MidiSender midi(engine);
    RunStepClock(engine, ProgramStepActions(engine, midi, playhead));
    return 0;
}

StepClockThread::StepClockThread()
    : thread_([this, playhead = g_engine->dialog != nullptr
                                    ? g_engine->dialog->procedureState<MainWindowState>().playhead.get()
                                    : nullptr] {
          StepThread(playhead);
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
