#pragma once

#include "DrumEngine.h"
#include "SequencerCore.h"

#include "platform/Clock.h"
#include "platform/Scheduling.h"

#include <cstdint>
#include <functional>
#include <optional>

// What a step does outside the engine: the real clock plays the tracks and sends MIDI through the
// output; tests pass their own.
struct StepActions {
    // Sounds `track` on output frame `frame` (see audio::AudioEngine::frameForMoment), `gain` times
    // as loud as the track's own level (more than 1 on an accented step), with its kit instrument's
    // layer `layer` (0 for a plain sound).
    std::function<void(int track, std::int64_t frame, float gain, int layer)> playNote;
    // Told of every step as it fires, before its notes: the step (-1 for a silent step past 16), its
    // output frame and its place (its pattern, and in a song its row). Optional; it must not wait for
    // anything.
    std::function<void(int step, std::int64_t frame, const StepPlace& place)> stepFired;
    // Sends a MIDI message on its output frame. Optional: without it, no note and no clock goes out as
    // MIDI.
    std::function<void(std::int64_t frame, const std::uint8_t* bytes, int size)> sendMidi;
    // Ends `track`'s sound under way on output frame `frame`: a note of its choke group came.
    // Optional.
    std::function<void(int track, std::int64_t frame)> chokeNote;
    // Told when the clock starts firing a step at every check, without sleeping in between (a negative
    // or wrapped tempo, steps far shorter than a millisecond), and when it sleeps between steps again.
    // Optional.
    std::function<void(platform::ClockPace pace)> paceChanged;
};

// Hands what the sequencer gives to a step's actions, and counts the steps.
class StepSink final : public SequencerSink {
public:
    explicit StepSink(const StepActions& actions) : actions_(actions) {}
    int steps() const { return steps_; }

    void step(int step, std::int64_t frame, const StepPlace& place) override;
    void note(int track, std::int64_t frame, float gain, int layer) override;
    void midi(std::int64_t frame, const std::uint8_t* bytes, int size) override;
    void choke(int track, std::int64_t frame) override;

private:
    const StepActions& actions_;
    int steps_ = 0;
};

// A run on the drum machine's own tempo, from the step position it finds as it starts.
// Threading: the step clock's own state, on its thread only.
struct StepGrid {
    std::uint32_t run = 0; // the Start it belongs to (DrumEngine::runs)
    bool anchored = false; // false until the first check of a run
    std::uint32_t rateChanges = 0; // the output's rate changes the grid has followed (OutputRate::changes)
    Sequencer sequencer;   // the run's tempo and place in the pattern, its MIDI clock and held MIDI notes
};

// Output frames from one step to the next. The steps-per-minute product wraps as a signed 32-bit
// number: a product of 0 gives an infinite interval (no step is ever due), a negative one a
// negative interval (every check is due).
double FramesPerStep(int outputRate, std::int32_t stepsPerBeat, std::int32_t beatsPerMinute);

// The rate of the output frames the grid counts: the output's own, or a nominal one without an output.
int GridRate(const DrumEngine& engine);

// One check at reading `now`: gives what is due up to a step lead ahead, each on its frame. Steps whose
// frames went by (the clock stalled) are lost, and every later one keeps its frame. Returns whether a
// step fired.
bool CheckStep(DrumEngine& engine, StepGrid& grid, platform::Ticks now, const StepActions& actions);

// The clock reading at which the grid's next step should be fired: a little before the output must
// have it. Nothing when no step will ever be due.
std::optional<platform::Ticks> NextWake(const DrumEngine& engine, const StepGrid& grid);

// The clock reading at which a step placed on `frame` is heard: when the output plays it.
platform::Ticks HeardAt(const DrumEngine& engine, std::int64_t frame);

// How the clock runs at the engine's tempo: steps shorter than a millisecond come faster than it can
// sleep between them, and a negative interval makes every check due.
platform::ClockPace PaceOf(const DrumEngine& engine);

// The clock's loop: sleeps while stopped, fires due steps while playing, returns once quit is set.
void RunStepClock(DrumEngine& engine, const StepActions& actions);
