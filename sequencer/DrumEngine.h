#pragma once

#include "PatternShape.h"
#include "PlayState.h"
#include "audio/SampleSlot.h"

#include "audio/AudioEngine.h"
#include "platform/Clock.h"

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class Dialog;
}

// Whose clock the steps follow: the drum machine's own, an incoming MIDI clock, or JACK's transport.
enum class SyncSource { Own, Midi, Jack };

// What JACK's output carries: the mix alone, or besides it each track on two ports of its own.
enum class JackOutputs { Mix, Tracks };

// The one record the UI thread and the step clock share.
// Threading: the UI thread writes quit, playing and stepPosition (the last only while stopped), what
// plays (`play`, published whole) and the slots' contents; the step clock reads those and writes
// stepPosition as it fires steps. While another program's clock leads (`sync`), the follower's thread
// fires the steps instead, and writes playing, runs, stepPosition and the followed tempo as that clock
// starts, stops and moves. Shared fields are sequentially consistent atomics, so Start's publication of
// what plays and its store of the position before `playing` are seen in that order.
struct DrumEngine {
    std::unique_ptr<audio::AudioEngine> audio;
    audio::MasteringVoice* masterVoice = nullptr;
    // A slot for every track a snapshot can hold; those past what plays stay empty and silent.
    std::array<std::unique_ptr<SampleSlot>, kMaxTracks> slots;
    std::atomic<bool> quit = false;
    std::atomic<bool> playing = false;
    // Where in the pattern (or the song) the next run goes on from: one past the place of the last step
    // given, or where Start puts it.
    std::atomic<std::int32_t> stepPosition = 1;
    // What plays: the cells, the pattern's length, resolution and tempo, the feel and the MIDI settings.
    // The window publishes the cells, the feel and the MIDI settings as they change, also while playing;
    // the length, resolution and tempo at Start, or while stopped when another program's clock leads.
    PlayState play;
    // Counts the Starts: a new run puts the step clock's grid on a new origin. Stored before `playing`.
    std::atomic<std::uint32_t> runs = 0;
    platform::Dialog* dialog = nullptr; // written once, before the step clock starts
    // The sound output InitAudio opens; set before it, from the command line.
    audio::OutputKind outputKind = audio::OutputKind::Automatic;
    // Whose clock the steps follow; set before the step clock starts, from the command line. While
    // another program's clock leads, `playing` means ready to follow it, and the follower fires the steps.
    SyncSource sync = SyncSource::Own;
    // Whether each track has an output of its own (JACK's only); set before InitAudio, from the command line.
    JackOutputs jackOutputs = JackOutputs::Mix;
    // The tempo another program's clock gives, in beats a minute; 0 until one does.
    std::atomic<double> followedTempo = 0;
    // Where relative file names missing from the working folder are looked for; written once at start-up.
    std::vector<std::filesystem::path> soundKitFolders;

    // How long before the output must have a step the clock fires it. A wake-up later than this (plus the
    // output's own margin) misses the step's frame, and the step is skipped; anything earlier is placed
    // on its frame all the same. A clock at a real-time priority wakes within a millisecond or two; one
    // at the normal priority on a busy machine may wake 20 ms late or more, and sets the longer lead.
    static constexpr platform::Ticks kRealTimeStepLead = platform::TicksFromSeconds(0.015);
    static constexpr platform::Ticks kNormalStepLead = platform::TicksFromSeconds(0.040);
    std::atomic<platform::Ticks> stepLead = kRealTimeStepLead; // the step clock's thread sets it

    // How long after Stop the output is closed, so that an idle drum machine costs nothing. Set before
    // the step clock starts; tests shorten it.
    std::chrono::milliseconds idleBeforeClosingOutput{2000};

    // The first note that failed since the window last said so: its stage (TriggerStage + 1) in the high
    // half and its result in the low half, 0 for none. The note path only stores it; a box there would
    // hold up the steps, and Stop with them.
    std::atomic<std::uint64_t> noteFailure = 0;

    // Counts the sounds heard on their own (Alt+1 to Alt+4, a sound picked in Browse): each wakes the
    // step clock, which closes the output again a while after it, as after Stop.
    std::atomic<std::uint32_t> soundsHeard = 0;

    // Each track's hits from outside the pattern (pads, Hear) so far, for a kit instrument whose layers
    // take turns. Any thread that plays such a hit counts it.
    std::array<std::atomic<std::uint32_t>, kMaxTracks> outsideTurns{};

    // True while the step clock is checking or firing a step; Start waits for it to clear.
    std::atomic<bool> stepBusy = false;
    // Wakes the step clock when playing or quit changes; it sleeps on these in between.
    std::mutex clockMutex;
    std::condition_variable clockWake;

    DrumEngine();
    ~DrumEngine();
    DrumEngine(const DrumEngine&) = delete;
    DrumEngine& operator=(const DrumEngine&) = delete;

    void WakeClock();
};

// The process's engine; set once at start-up.
extern DrumEngine* g_engine;

// Brings up the audio engine and its output; reports a failure with a box and carries on silent.
void InitAudio(DrumEngine& engine);
// Sounds track 1..kMaxTracks once on output frame `frame` (now when empty), on the calling thread's `lane`: the
// thread that fires steps, or the one that plays notes coming in. A failing call is kept for
// SayNoteFailure, never shown from here.
void PlayNote(int track, std::optional<std::int64_t> frame = std::nullopt, float gain = 1.0f,
              audio::VoiceLane lane = audio::VoiceLane::Steps, int layer = 0);
// Ends track 1..kMaxTracks's sound under way on output frame `frame`, on the calling thread's `lane`: a note of
// its choke group came.
void ChokeNote(int track, std::int64_t frame, audio::VoiceLane lane = audio::VoiceLane::Steps);
// Sounds track 1..kMaxTracks from outside the pattern (a pad's note, a track heard on its own) at MIDI
// velocity `velocity` on `frame`, on the calling thread's `lane`, ending first what the core says its
// choke group ends; the velocity chooses its kit layer, and the track's hits from outside take turns.
void PlayHit(const PlaySnapshot& play, int track, std::int64_t frame, int velocity, audio::VoiceLane lane);
// The UI thread, once playback has stopped: the box of the first note that failed since the last call.
void SayNoteFailure(DrumEngine& engine);
// Silences track 1..kMaxTracks at once, dropping what it had queued.
void StopNote(int track);
// The beat now has `tracks` tracks: with an output for each track, the output has as many, from track 1
// on. The UI thread; it never waits for the output.
void FollowTrackCount(DrumEngine& engine, int tracks);
