#pragma once

#include "DrumEngine.h"

#include "audio/AudioEngine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

// What following other programs does outside the follower.
struct FollowActions {
    // A track played from MIDI in, on output frame `frame`, at the note's velocity (1 to 127): the hit's
    // gain and its kit layer follow from it as a step's do (PlayOutsideHit).
    std::function<void(int track, std::int64_t frame, int velocity)> playNote;
    // Step `index` of the source's grid (0 at its top: bar 1, or the clock's Start) is due on straight
    // frame `frame`, a step of the source lasting `framesPerStep` (0 before it is measured): what the
    // sequencer needs to swing it as on the drum machine's own clock.
    std::function<void(std::int64_t index, std::int64_t frame, double framesPerStep)> fireStep;
    // The source started or stopped playing.
    std::function<void()> started;
    std::function<void()> stopped;
    // The source's tempo changed, in beats a minute. Optional.
    std::function<void(double beatsPerMinute)> tempoFollowed;
};

// Turns what comes in through the output into what the sequencer core places steps and notes by: a
// pad note's number and velocity, a MIDI clock's ticks, and the transport's beats as a beat map on the
// output's frames. The core says which tracks a note plays at what gain, which tick begins a step, and
// which step the beats place on which frame, after a tempo change or a jump too (see BeatGrid); this
// reads the sources. With the MIDI clock as source, Start plays from step 0, Stop stops, and every
// step lands on its own tick, one cycle after the tick arrived; the tempo is the clock's rate over the
// last beat. With JACK's transport as source, the pattern plays while it rolls on the timebase
// master's bars and beats (bar 1, beat 1 is step 0); without a master it keeps its own tempo from where
// the transport started. A new tempo is a change of the beats' pace; beats that move further (another
// master) are a change of their place. Any number a source tells is taken: a tempo is held within what
// the grid can count, and beats or a tempo that are no numbers are not a master's.
// A reply can take at the earliest the frame one cycle after the event's (see IncomingEvent): steps
// are placed a cycle ahead of the transport's position, and notes and ticks a cycle after arriving.
// Threading: one thread, the one that takes the output's incoming events.
class SyncFollower {
public:
    SyncFollower(DrumEngine& engine, SyncSource source, FollowActions actions);

    void take(const audio::IncomingEvent& event);
    // The source went away with the output (its server stopped): whatever it does next is new.
    void sourceLost();

private:
    void takeMidi(const audio::IncomingEvent& event);
    void takeClockTick(const audio::IncomingEvent& event);
    void countLostTicks(std::int64_t frame);
    void holdTick(std::int64_t frame);
    std::int64_t newestTick() const;
    std::optional<double> measuredFramesPerTick() const; // over the ticks held; none before two
    void takeTransport(const audio::IncomingEvent& event);
    void followTempo(double beatsPerMinute);

    // Where the beats are pinned while the transport rolls: beat `beats` on the transport's frame
    // `transportFrame`, at `beatsPerMinute`.
    struct Anchor {
        std::int64_t transportFrame = 0;
        double beats = 0;
        double beatsPerMinute = 0;
    };
    double framesPerBeat() const;
    BeatMap beatMap() const;
    void fireStepsBefore(std::int64_t end);

    DrumEngine& engine_;
    const PlaySnapshot* play_ = nullptr; // what plays, held while an event is taken
    SyncSource source_;
    FollowActions actions_;

    // The MIDI clock: whether it runs, its ticks since Start, and the frames of the latest ticks.
    bool clockRunning_ = false;
    std::int64_t ticks_ = 0;
    static constexpr std::size_t kTicksMeasured = kClocksPerBeat + 1; // a beat's intervals
    std::array<std::int64_t, kTicksMeasured> tickFrames_{};
    std::size_t ticksHeld_ = 0;
    std::size_t nextTickSlot_ = 0;
    std::uint32_t disturbedCyclesAtLastTick_ = 0; // see IncomingEvent
    // After a disturbed cycle, until a tick is back on the grid: the last tick before, the clock's
    // tick then, and the ticks taken since.
    struct GridCheck {
        std::int64_t lastFrame = 0;
        double framesPerTick = 0;
        std::int64_t ticksSince = 0;
    };
    std::optional<GridCheck> gridCheck_;
    std::optional<std::int64_t> lastClockStep_; // the frame the clock's latest step was fired on

    // The transport.
    bool rolling_ = false;
    bool rolled_ = false; // it rolled since it started, not only stood starting
    Anchor anchor_;
    std::int64_t offset_ = 0;                  // output frame minus the transport's frame
    std::optional<std::int64_t> pendingOffset_; // a new offset, until the next cycle agrees
    bool beatsDisagreed_ = false;              // the master's beats left the grid's last cycle
    BeatGrid grid_;                            // the steps the beats place

    std::optional<long> tempoShown_; // the tempo last told, in tenths of a beat a minute
};

// The run another program's clock leads, as the program plays it: every step the follower places goes
// through the core to `sink`, on the frame it was placed on, and the step counter follows it. A step
// before the source's tempo is measured is swung on the window's tempo.
// Threading: the follower's thread.
class FollowedRun {
public:
    // `midiOut`: the notes go out as MIDI too.
    FollowedRun(DrumEngine& engine, SequencerSink& sink, bool midiOut);

    // The source started: the chosen pattern plays from the source's top.
    void start();
    // The source stopped, or went away: the MIDI notes still held end on `frame`, or after what went.
    // Returns whether the run was playing.
    bool stop(std::int64_t frame);
    // The source's step `index` on straight frame `frame` (see FollowActions::fireStep).
    void fire(std::int64_t index, std::int64_t frame, double framesPerStep);
    // The MIDI note-offs due before `end`, and the frame of the next one; none while no note is held.
    void endNotesBefore(std::int64_t end) { sequencer_.endNotesBefore(end, sink_); }
    std::optional<std::int64_t> nextNoteOff() const { return sequencer_.nextNoteOff(); }

private:
    DrumEngine& engine_;
    SequencerSink& sink_;
    Sequencer sequencer_;
};
