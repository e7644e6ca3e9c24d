#include "FollowThread.h"

#include "ui/MainWindowState.h"
#include "StepClockThread.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/SyncFollower.h"

#include "resources/resource.h"

#include "platform/Clock.h"
#include "platform/Scheduling.h"
#include "platform/qt/Application.h"

#include <algorithm>
#include <optional>

namespace {

// As the step clock's: notes and steps from outside are placed a cycle ahead, and must not wait.
constexpr int kFollowPriority = 10;

// A note's end whose moment has passed but that is not due waits for an output that stands still; one
// far off is looked at again now and then, as the output's clock may move on a hiccup.
constexpr platform::Ticks kOutputStillPoll = platform::TicksFromSeconds(0.002);
constexpr platform::Ticks kLongestSleep = platform::TicksFromSeconds(0.1);

// When the follower must wake to send a note's end on `frame`: a lead before the mix reaches it.
platform::Ticks WakeForFrame(const DrumEngine& engine, std::int64_t frame)
{
    const double seconds = static_cast<double>(frame - engine.audio->mixedUpTo()) / GridRate(engine);
    const double lead = static_cast<double>(engine.stepLead.load()) / static_cast<double>(platform::TickFrequency());
    // Clamped in seconds first: a note of a tempo near zero ends past what a clock reading holds.
    const double wait = std::clamp(seconds - lead, 0.0, 1.0);
    return platform::Now() + std::clamp(platform::TicksFromSeconds(wait), kOutputStillPoll, kLongestSleep);
}

} // namespace

void FollowIncoming(Playhead* playhead)
{
    DrumEngine& engine = *g_engine;
    if (!engine.audio)
        return;
    platform::RequestRealTimePriority(kFollowPriority);
    const StepActions steps = ProgramStepActions(engine, playhead);
    StepSink sink(steps);
    FollowedRun run(engine, sink, steps.sendMidi != nullptr);
    platform::Dialog* window = engine.dialog;
    auto tell = [window](int command) {
        if (window != nullptr)
            window->postCommand(command);
    };
    SyncFollower follower(
        engine, engine.sync,
        {
            // A pad hit taken up late (this thread woke late) still sounds, as soon as it can, where a
            // late step is lost.
            .playNote =
                [&engine](int track, std::int64_t frame, int velocity) {
                    PlayHit(*engine.play.read(PlayState::Reader::Follower), track, std::max(frame, engine.audio->mixedUpTo()),
                            velocity, audio::VoiceLane::Pads);
                },
            .fireStep = [&run](std::int64_t index, std::int64_t frame, double framesPerStep) { run.fire(index, frame, framesPerStep); },
            .started =
                [&run, tell] {
                    run.start();
                    tell(IDM_SYNC_STARTED);
                },
            .stopped =
                [&engine, &run, tell] {
                    run.stop(engine.audio->firstPlaceableFrame());
                    tell(IDM_SYNC_STOPPED);
                },
            .tempoFollowed =
                [&engine, tell](double beatsPerMinute) {
                    engine.followedTempo.store(beatsPerMinute);
                    tell(IDM_SYNC_TEMPO);
                },
        });
    engine.audio->followTransport(engine.sync == SyncSource::Jack);
    std::uint64_t lossesSeen = 0;
    while (!engine.quit.load()) {
        // A note's end waits here until its frame is a lead away, as a step does on the step clock: sent
        // ahead, it would hold back every message after it, and Stop could no longer end it at once.
        std::optional<platform::Ticks> noteEnd;
        if (const std::optional<std::int64_t> off = run.nextNoteOff())
            noteEnd = WakeForFrame(engine, *off);
        engine.audio->waitForIncoming([&engine] { return engine.quit.load(); }, noteEnd);
        while (const auto event = engine.audio->takeIncoming())
            follower.take(*event);
        run.endNotesBefore(engine.audio->frameForMoment(platform::Now() + engine.stepLead.load()) + 1);
        // The source went with the server: the pattern stops with it. The window says the loss.
        if (engine.sync != SyncSource::Own && engine.audio->outputLosses() != lossesSeen) {
            lossesSeen = engine.audio->outputLosses();
            follower.sourceLost();
            if (run.stop(engine.audio->firstPlaceableFrame()))
                tell(IDM_SYNC_STOPPED);
        }
    }
}

FollowThread::FollowThread()
    : thread_([this, playhead = g_engine->dialog != nullptr
                                    ? g_engine->dialog->procedureState<MainWindowState>().playhead.get()
                                    : nullptr] {
          FollowIncoming(playhead);
          ended_.store(true);
      })
{
}

FollowThread::~FollowThread()
{
    if (g_engine->audio)
        g_engine->audio->wakeIncomingWaiter();
    platform::ProcessEventsUntil([this] { return ended_.load(); });
    thread_.join();
}
