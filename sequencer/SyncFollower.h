#pragma once

#include "DrumEngine.h"

#include "audio/AudioEngine.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

// What following other programs does outside the follower.
struct FollowActions {
    // A track played from MIDI in, on output frame `frame`, `gain` times as loud as its level: the
    // velocity / 100, as a step's.
    std::function<void(int track, std::int64_t frame, float gain)> playNote;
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

// Turns what comes in through the output into steps and notes. A note on midi_in plays every track
// whose MIDI note it is. With the MIDI clock as source, Start (0xFA) plays from step 0, Stop (0xFC)
// stops, and every step lands on its own tick, one cycle after the tick arrived; the tempo is the
// clock's rate over the last beat. With JACK's transport as source, the pattern plays while it rolls,
// and step n lands on the frame where the timebase master's bars and beats reach it (bar 1, beat 1 is
// step 0); without a master it keeps its own tempo from where the transport started. A tempo change
// goes on from the last step fired; beats that move under the grid (another master) go on from where
// they stand, no step sooner than a step after the last. Any number a source tells is taken: a tempo
// is held within what the grid can count, beats or a tempo that are no numbers are not a master's,
// and steps shorter than a frame are fired one a frame, so no event fires more steps than its cycle
// has frames.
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
    std::int64_t frameOfStep(std::int64_t index) const;
    std::int64_t firstStepFrom(std::int64_t frame) const;
    void fireStepsBefore(std::int64_t end);

    DrumEngine& engine_;
    const PlaySnapshot* play_ = nullptr; // what plays, held while an event is taken
    SyncSource source_;
    FollowActions actions_;

    // The MIDI clock: whether it runs, its ticks since Start, and the frames of the latest ticks.
    bool clockRunning_ = false;
    std::int64_t ticks_ = 0;
    static constexpr std::size_t kTicksMeasured = 25; // a beat's intervals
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
    std::int64_t nextStep_ = 0;
    std::optional<std::int64_t> lastFired_; // the last step fired since the transport rolled or moved
    std::optional<std::int64_t> lastFiredFrame_; // the frame a step was last fired on since it rolled
    std::int64_t notBefore_ = 0;            // no step is placed before this frame (after a re-pin)

    std::optional<long> tempoShown_; // the tempo last told, in tenths of a beat a minute
};
