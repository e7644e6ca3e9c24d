#pragma once

#include "PatternShape.h"

#include <array>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <optional>

// The bit of `PlaySnapshot::cells` that holds track 1..4, step 0..15.
constexpr int CellBit(int track, int step)
{
    return 16 * (track - 1) + step;
}

// Whether the cells word has track 1..4, step 0..15 checked.
inline bool IsCellChecked(std::uint64_t cells, int track, int step)
{
    return ((cells >> CellBit(track, step)) & 1u) != 0;
}

// What plays, as one record: the cells, the pattern's shape, the feel and the MIDI settings. A step
// reads one, so it never mixes an old setting with a new one.
struct PlaySnapshot {
    std::uint64_t cells = 0;              // bit CellBit(track, step) set when checked
    std::int32_t length = kDefaultLength; // steps a pass; a negative length plays as its absolute value
    std::int32_t stepsPerBeat = kResolutions[kDefaultResolution].stepsPerBeat;
    std::int32_t beatsPerMinute = kDefaultTempo; // the own tempo
    double swing = 0.5;                   // of a pair of steps: 0.5 straight, up to 0.75
    std::uint16_t accents = 0;            // bit n for step n
    float accentGain = 1.0f;              // the gain of an accented note
    std::array<int, kTrackCount> midiNotes = kDefaultMidiNotes;
    bool midiOut = false;                 // the notes go out as MIDI too (the output has a MIDI port)
    bool midiClock = true;                // with them, a run on the own tempo sends a MIDI clock
};

// Where step `index` of the source's grid (index 0 is the pattern's top) falls in a pass: 0 to the
// length - 1 (0 for a length of 0).
std::int64_t PatternPlace(const PlaySnapshot& play, std::int64_t index);

// The pattern's step that step `index` of the source's grid plays (index 0 is the pattern's top): the
// index modulo the length, or -1 for a silent step past the 16 cells.
int PatternStep(const PlaySnapshot& play, std::int64_t index);

// What the core gives its driver, in frame order.
class SequencerSink {
public:
    virtual ~SequencerSink() = default;
    // Pattern step `step` (-1 for a silent one past the cells) begins on `frame`, before its notes.
    virtual void step(int step, std::int64_t frame);
    // Track 1..4 sounds on `frame`, `gain` times as loud as its level: more than 1 on an accent.
    virtual void note(int track, std::int64_t frame, float gain) = 0;
    // A MIDI message of `size` bytes on `frame`.
    virtual void midi(std::int64_t frame, const std::uint8_t* bytes, int size);
};

// The drum machine's own tempo: the source's step `first` on frame `origin`, and each one after it
// framesPerStep later, computed from its index so that nothing accumulates.
struct OwnTempo {
    std::int64_t origin = 0;
    double framesPerStep = 0;
    std::int64_t first = 0;
};

// One sequencer for every mode. It turns a pattern into notes, MIDI notes and a MIDI clock on output
// frames: on its own tempo over a range of frames at a time (the step clock, an export), or a step at a
// time where another program's clock places the steps (the follower). Its place only moves forward, so
// a step plays once. The second of each pair of the pattern's steps comes 2 × swing - 1 of a step late.
// Each MIDI note ends half a step later, or before the next note-on of the same note.
//
// The MIDI clock, on the own tempo: tick k of a run on origin + round(k × frames per tick), on the
// straight grid. It starts on the first step whose place in the pattern is a whole sixteenth, with Song
// Position Pointer at that place and Continue, so that a receiver counting from them stands on a whole
// pattern at every step 0. A run of the window's Start begins on pattern step 1: that is the first step
// at 1/4, 1/8 and 1/16, and the second (a thirty-second later) at 1/32.
//
// It allocates nothing and takes no lock. Threading: one thread at a time, its driver's.
class Sequencer {
public:
    // A run on the own tempo begins; with `clock` it sends a MIDI clock.
    void start(const OwnTempo& tempo, bool clock);
    // Everything due on frames [begin, end), in frame order. What fell due before `begin` is lost (a
    // stall), every later event keeping its frame; a note-off is never lost, but goes on `begin`.
    void render(const PlaySnapshot& play, std::int64_t begin, std::int64_t end, SequencerSink& sink);
    // The frame of the next event render gives, on the own tempo; none when no step is ever due.
    std::optional<std::int64_t> nextFrame(const PlaySnapshot& play) const;
    // The own tempo of the run, and the index of its next step.
    const OwnTempo& tempo() const { return tempo_; }
    std::int64_t nextIndex() const { return next_; }

    // The source's step `index` on straight frame `frame`, from a driver that places steps itself;
    // `framesPerStep` (0 when not known yet) sets the swing and the MIDI notes' length.
    void playStep(const PlaySnapshot& play, std::int64_t index, std::int64_t frame, double framesPerStep, SequencerSink& sink);
    // The next step on `frame`, unswung: a clock whose interval is negative plays one at every check.
    void playNextStep(const PlaySnapshot& play, std::int64_t frame, SequencerSink& sink);
    // The note-offs due before `end`, for a driver that places steps itself.
    void endNotesBefore(std::int64_t end, SequencerSink& sink);
    // Playback stopped: every MIDI note still held ends, and a clock receiver stops, on `frame` or
    // after what was already given.
    void stop(std::int64_t frame, SequencerSink& sink);

private:
    struct NoteOff {
        std::int64_t frame = 0;
        std::uint8_t note = 0;
        bool held = false;
    };
    void sound(const PlaySnapshot& play, std::int64_t index, std::int64_t frame, double framesPerStep, SequencerSink& sink);
    void sendMidi(std::int64_t frame, std::initializer_list<std::uint8_t> bytes, SequencerSink& sink);
    std::optional<std::int64_t> nextNoteOff() const;
    void endNote(NoteOff& off, std::int64_t frame, SequencerSink& sink);
    void endNotesOf(std::uint8_t note, std::int64_t frame, SequencerSink& sink);
    std::int64_t stepFrame(const PlaySnapshot& play, std::int64_t index) const;
    std::optional<std::int64_t> tickFrame(const PlaySnapshot& play) const;
    void clockTick(const PlaySnapshot& play, std::int64_t frame, std::int64_t begin, SequencerSink& sink);
    void passStepsBefore(std::int64_t frame);
    void passTicksBefore(const PlaySnapshot& play, std::int64_t frame);

    OwnTempo tempo_;
    std::int64_t next_ = 0;      // the next step on the own tempo
    std::int64_t nextTick_ = 0;  // the next tick of the run's clock, from its origin
    bool clockRuns_ = false;     // the run sends a clock, and has not stopped it
    bool receiverRuns_ = false;  // Continue went out
    std::optional<std::int64_t> lastTick_;
    std::optional<std::int64_t> lastStepFrame_; // of the latest step sounded on the own tempo
    std::int64_t midiFloor_ = INT64_MIN; // no MIDI goes before it: what went out, and the range's begin
    std::array<NoteOff, kTrackCount> noteOffs_{};
};
