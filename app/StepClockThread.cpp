#include "StepClockThread.h"

#include "ui/MainWindowState.h"
#include "ui/Playhead.h"

#include "sequencer/DrumEngine.h"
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

StepActions ProgramStepActions(DrumEngine& engine, Playhead* playhead)
{
    StepActions actions{
        .playNote = [](int track, std::int64_t frame, float gain, int layer) {
            PlayNote(track, frame, gain, audio::VoiceLane::Steps, layer);
        },
        .stepFired =
            [&engine, playhead](int step, std::int64_t frame, const StepPlace& place) {
                if (playhead != nullptr)
                    playhead->post({.step = step, .pattern = place.pattern, .row = place.row}, HeardAt(engine, frame),
                                   engine.runs.load());
            },
        .chokeNote = [](int track, std::int64_t frame) { ChokeNote(track, frame); },
        .paceChanged = FollowPace,
    };
    if (engine.outputKind == audio::OutputKind::Jack) { // only JACK's output has a MIDI port
        actions.sendMidi = [&engine](std::int64_t frame, const std::uint8_t* bytes, int size) {
            if (engine.audio)
                engine.audio->sendMidi(frame, bytes, size, audio::MidiLane::Steps);
        };
    }
    return actions;
}

int StepThread(Playhead* playhead)
{
    DrumEngine& engine = *g_engine;
    platform::RequestPreciseWakeups();
    FollowPace(platform::ClockPace::Timed);
    RunStepClock(engine, ProgramStepActions(engine, playhead));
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
