#pragma once

#include "DrumKit.h"
#include "PatternShape.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

// A pattern's checked cells: a row of sixteen steps for each track, bit n of row track - 1 for step n.
using CellRows = std::array<std::uint16_t, kMaxTracks>;

// Whether track 1..kMaxTracks has step 0..15 checked.
inline bool IsCellChecked(const CellRows& cells, int track, int step)
{
    return (cells[static_cast<std::size_t>(track - 1)] >> step & 1u) != 0;
}

inline void CheckCell(CellRows& cells, int track, int step)
{
    cells[static_cast<std::size_t>(track - 1)] |= static_cast<std::uint16_t>(1u << step);
}

// Each step's velocity, chance, condition, nudge and ratchet, for every track: [track - 1][step].
using PlayStepValues = std::array<std::array<StepValues, kStepsPerRow>, kMaxTracks>;

// One of a file's patterns as it plays: its cells, its length and its accented steps.
struct PatternPlay {
    CellRows cells{};
    std::int32_t length = kDefaultLength; // steps a pass; a negative length plays as its absolute value
    std::uint16_t accents = 0;            // bit n for step n
    PlayStepValues values{};              // what each checked step plays
    // Each track's own length, 1 to 16: at the pattern's place p it plays its step p mod that; 0 (or
    // more than 16) plays the pattern's step.
    std::array<std::uint8_t, kMaxTracks> trackLengths{};
};

// One layer of a kit track's instrument as a hit chooses it: the velocities it holds, as fractions of
// 127, and its gain.
struct KitLayerPlay {
    float min = 0;
    float max = 1;
    float gain = 1;
};

// What a track's kit instrument chooses its layers by, as plain data that a step reads in place. A track
// of no layers (a plain sound) plays as it always has, on layer 0.
struct KitPlay {
    std::int32_t layerCount = 0; // 0 to kMaxKitLayers; 0: a plain sound
    SampleSelection selection = SampleSelection::Velocity;
    bool applyVelocity = true;   // false: the step's velocity sets no part of the gain
    float gain = 1;              // the instrument's, on every hit
    std::array<KitLayerPlay, kMaxKitLayers> layers{};
    std::span<const KitLayerPlay> played() const
    {
        return std::span(layers).first(static_cast<std::size_t>(std::clamp<std::int32_t>(layerCount, 0, kMaxKitLayers)));
    }
};

// What `instrument` chooses its layers by: its first kMaxKitLayers layers, in its order.
KitPlay KitPlayOf(const KitInstrument& instrument);

// A row of a song: pattern `pattern` (0 to kMaxPatterns - 1) played `repeats` passes in a row.
struct SongRow {
    std::uint8_t pattern = 0;
    std::uint8_t repeats = 1;
};

// What plays, as one record: the patterns, the song, the resolution and tempo, the feel and the MIDI
// settings. A step reads one, so it never mixes an old setting with a new one. It holds room for
// kMaxTracks tracks; only the first `tracks` play, and the cells of any later one are never read. At
// tens of kilobytes it is read where it was published, never copied on the way to a note.
// The chosen pattern (the one the window shows, and the one a pattern run plays from the end of the
// pass under way) is in `cells`, `length` and `accents`; `patterns` holds the others at their numbers,
// and every pattern's step values, the chosen one's too.
struct PlaySnapshot {
    std::int32_t tracks = kTrackCount;    // 1 to kMaxTracks
    CellRows cells{};
    std::int32_t length = kDefaultLength; // steps a pass; a negative length plays as its absolute value
    std::uint16_t accents = 0;            // bit n for step n
    std::int32_t chosen = 0;              // the chosen pattern's number, 0 to kMaxPatterns - 1
    std::array<PatternPlay, kMaxPatterns> patterns{};
    std::array<SongRow, kMaxSongRows> song{};
    std::int32_t songRows = 0;
    bool playSong = false;                // with rows, a run follows the song instead of one pattern
    std::int32_t stepsPerBeat = kResolutions[kDefaultResolution].stepsPerBeat;
    std::int32_t beatsPerMinute = kDefaultTempo; // the own tempo
    double swing = kStraightSwing;        // percent of a pair of steps the first takes: 50 straight, up to 75
    float accentGain = 1.0f;              // the gain of an accented note
    std::uint32_t seed = 0;               // the steps' chances and the humanize are drawn from it
    std::int32_t humanizeMs = 0;          // each hit moved by up to ± that, 0 to kMaxHumanizeMs
    std::int32_t humanizeVelocity = 0;    // each hit's gain scaled by up to ± that percent, 0 to kMaxHumanizeVelocity
    std::array<int, kMaxTracks> midiNotes = DefaultPlayMidiNotes();
    std::array<std::uint8_t, kMaxTracks> chokeGroups{}; // 0: none
    // Each track's kit instrument's layers ([track - 1]); empty for a plain sound. A note's layer is an
    // index into them. The engine fills them in (KitPlayOf) once it has loaded a kit's sounds.
    std::array<KitPlay, kMaxTracks> kits{};
    bool midiClock = true;                // where the output takes MIDI, a run on the own tempo sends a clock

    // The four tracks' General MIDI notes; later tracks count up from the mid tom, clear of those four.
    static constexpr std::array<int, kMaxTracks> DefaultPlayMidiNotes()
    {
        std::array<int, kMaxTracks> notes{};
        for (int track = 0; track < kMaxTracks; ++track)
            notes[static_cast<std::size_t>(track)] = track < kTrackCount ? kDefaultMidiNotes[static_cast<std::size_t>(track)] : 47 + track - kTrackCount;
        return notes;
    }
};

// The tracks that play: the snapshot's count, held to 0..kMaxTracks.
inline int TracksOf(const PlaySnapshot& play)
{
    return play.tracks < 0 ? 0 : play.tracks > kMaxTracks ? kMaxTracks : play.tracks;
}

// Pattern `pattern` of the snapshot (the chosen one's cells, length and accents from its own fields).
PatternPlay PatternOf(const PlaySnapshot& play, int pattern);

// Whether a run follows the song: song mode, with rows.
inline bool PlaysSong(const PlaySnapshot& play)
{
    return play.playSong && play.songRows > 0;
}

// The steps of one pass of the song; 0 when it has none.
std::int64_t SongSteps(const PlaySnapshot& play);

// The steps of one pass of what a run plays: the song's when it follows one, else the chosen pattern's.
std::int64_t PassSteps(const PlaySnapshot& play);

// Who begins a run: the window's Start, or the top of a source (another program's clock, a file's
// export). The first step is the run's index 0 of its pattern or song, or of the source's grid.
enum class RunFrom { Start, Top };
// Where a run begins: at the top on step 0; from Start a song on row 1's step 0, and a pattern on its
// step 1.
std::int64_t FirstStepOf(const PlaySnapshot& play, RunFrom from);

// Where a step of a run falls: the pattern it plays, its place in that pattern's pass (0 to the length
// - 1), and in a song the row (from 0) and the step's place in the song (from 0).
struct StepPlace {
    int pattern = 0;
    std::int64_t place = 0;
    int row = -1;
    std::int64_t songPlace = 0;
    std::int64_t pass = 0; // the pattern's passes before this one since it began (Start, a switch, a row)
};

// Where step `index` of the song falls: index 0 is row 1's step 0, and the song starts again after its
// last row. Its passes are counted from its row's first.
StepPlace SongPlaceOf(const PlaySnapshot& play, std::int64_t index);

// The pattern's step that a place plays: the place, or -1 for a silent step past the 16 cells.
inline int CellStep(std::int64_t place)
{
    return place < kStepsPerRow ? static_cast<int>(place) : -1;
}

// Whether a note on `track` ends `other`'s sound: another track of its choke group, both among the
// tracks that play.
inline bool NoteChokes(const PlaySnapshot& play, int track, int other)
{
    if (track < 1 || other < 1 || track > TracksOf(play) || other > TracksOf(play) || other == track)
        return false;
    const std::uint8_t group = play.chokeGroups[static_cast<std::size_t>(track - 1)];
    return group != 0 && play.chokeGroups[static_cast<std::size_t>(other - 1)] == group;
}

// How loud a note of MIDI velocity `velocity` sounds against its track's level, a step's as a pad's:
// the default velocity is the level itself.
float GainOfVelocity(int velocity);
// The tracks an incoming note `note` (0 to 127) plays: every one whose MIDI note it is.
std::array<bool, kMaxTracks> TracksOfNote(const PlaySnapshot& play, int note);

// A MIDI clock's ticks a beat, and those of a sixteenth, the unit of the Song Position Pointer.
inline constexpr int kClocksPerBeat = 24;
inline constexpr int kClocksPerSixteenth = 6;
// Ticks a step holds; none where a step is not a whole number of ticks.
inline std::optional<int> ClocksPerStep(const PlaySnapshot& play)
{
    if (play.stepsPerBeat <= 0 || kClocksPerBeat % play.stepsPerBeat != 0)
        return std::nullopt;
    return kClocksPerBeat / play.stepsPerBeat;
}
// The step that tick `tick` of a MIDI clock (counted from its Start, 0 on the Start's first tick)
// begins; none for a tick inside a step, or at a resolution the clock cannot carry.
std::optional<std::int64_t> StepOfTick(const PlaySnapshot& play, std::int64_t tick);
// The tick a Song Position Pointer's two data bytes put a clock on.
std::int64_t TickOfSongPosition(std::uint8_t low, std::uint8_t high);

// Whether a step with `condition` plays on its pattern's pass `pass` (from 0).
bool ConditionHolds(const StepCondition& condition, std::int64_t pass);
// Whether a step with `probability` percent plays, drawn from the seed, the pass (its first step's index
// in the run), the track and the step's place in the pass: the same every time, another seed another draw.
bool ChanceHolds(std::uint32_t seed, std::int64_t passKey, int track, int step, int probability);

// What the core gives its driver, in frame order.
class SequencerSink {
public:
    virtual ~SequencerSink() = default;
    // Pattern step `step` (-1 for a silent one past the cells) begins on `frame`, before its notes;
    // `place` says where it falls (its pattern, and in a song its row).
    virtual void step(int step, std::int64_t frame, const StepPlace& place);
    // Track `track` (1 to the snapshot's tracks) sounds on `frame`, `gain` times as loud as its level (more
    // than 1 on an accent), with layer `layer` of its kit instrument: 0 for a plain sound.
    virtual void note(int track, std::int64_t frame, float gain, int layer) = 0;
    // A MIDI message of `size` bytes on `frame`.
    virtual void midi(std::int64_t frame, const std::uint8_t* bytes, int size);
    // Track `track`'s sound under way on `frame` ends there, choked by a note of its group.
    virtual void choke(int track, std::int64_t frame);
};

// A hit from outside the pattern (a pad's note, a track heard on its own) at MIDI velocity `velocity` on
// `frame`: the other tracks of its choke group end there, then it sounds, at GainOfVelocity as a step
// without an accent would, on the layer that velocity chooses. `turn` is the caller's count of the
// track's hits from outside, for an instrument whose layers take turns (or are drawn).
void PlayOutsideHit(const PlaySnapshot& play, int track, std::int64_t frame, int velocity, std::uint32_t turn,
                    SequencerSink& sink);

// The drum machine's own tempo: the source's step `first` on frame `origin`, and each one after it
// framesPerStep later, computed from its index so that nothing accumulates. A run with an `end` takes
// up no step from that index on, and its clock ticks through the last step before it, yet the hits of
// its steps still come, however late a roll, a nudge or the humanize puts them. The output's `rate`
// (frames a second) turns the humanize's milliseconds into frames; at 0 the humanize moves no hit.
struct OwnTempo {
    std::int64_t origin = 0;
    double framesPerStep = 0;
    std::int64_t first = 0;
    std::int64_t end = INT64_MAX;
    int rate = 0;
};

// One sequencer for every mode. It turns a pattern, or a song of them, into notes, MIDI notes and a MIDI
// clock on output frames: on its own tempo over a range of frames at a time (the step clock, an
// export), or a step at a time where another program's clock places the steps (the follower). Its place
// only moves forward, so a step plays once. A pattern chosen while another plays starts at its step 0
// right after the last step of the pass under way. The second of each pair of a pattern's own steps
// comes swing / 50 - 1 of a step late (swing in percent).
// Each MIDI note ends half a step later, or before the next note-on of the same note.
//
// The humanize moves each hit by a uniform draw within ± the snapshot's humanizeMs (never by more than a
// step, so that hits stay near their own step at any tempo) and scales its gain and its MIDI velocity by
// one within 1 ± humanizeVelocity / 100. A hit's draws come from the seed, the pass, the track (for its
// time, the choke group of a track in one: the group's hits on a step stay on one frame), the step's
// place and the hit's place in its roll, and from nothing else, so that a beat plays the same every time
// and every driver gives the same hits. At 0 nothing is drawn.
//
// A hit of a track with a kit instrument (PlaySnapshot::kits) plays the layer its velocity chooses (127
// on an accent), by ChooseLayer's rules: the instrument's layers taking turns count the track's hits
// from the run's start, and its layers drawn are drawn from the seed, the pass, the track, the step's
// place and the hit, in a stream apart from the chances' and the humanize's. Its gain is a plain
// sound's times the layer's gain and the instrument's, without the velocity's part for an instrument
// that does not apply velocity; the accent and the humanize stay.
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
    // The output's frames count at another rate, `rate`, from frame `since` on (it came back at another
    // rate): the run goes on at `framesPerStep`, every step, tick, hit and note-off still to come as far
    // after `since` in time as it was. The pattern's place, the passes and the clock's count carry over.
    void changeRate(std::int64_t since, double framesPerStep, int rate);
    // A run another program's clock places begins: the chosen pattern plays from the source's top.
    void startFollowing();
    // Whether the driver's output takes MIDI: each hit then goes out as a MIDI note too. Set before a run.
    void setMidiOut(bool midiOut) { midiOut_ = midiOut; }
    // Everything due on frames [begin, end), in frame order. What fell due before `begin` is lost (a
    // stall), every later event keeping its frame; a note-off is never lost, but goes on `begin`. A step
    // is taken up at the earliest its hits may come (a negative nudge, the humanize), and each hit comes
    // on its own frame.
    void render(const PlaySnapshot& play, std::int64_t begin, std::int64_t end, SequencerSink& sink);
    // The frame of the next event render gives, on the own tempo; none when no step is ever due.
    std::optional<std::int64_t> nextFrame(const PlaySnapshot& play) const;
    // The own tempo of the run, and the index of its next step.
    const OwnTempo& tempo() const { return tempo_; }
    std::int64_t nextIndex() const { return next_; }
    // Where step `index` falls, as of the steps played so far: in a song, by the song alone; otherwise
    // in the pattern under way, and after the end of its pass in the chosen pattern.
    StepPlace placeOf(const PlaySnapshot& play, std::int64_t index) const;

    // The source's step `index` on straight frame `frame`, from a driver that places steps itself;
    // `framesPerStep` (0 when not known yet) sets the swing and the MIDI notes' length, and the output's
    // `rate` (frames a second) the humanize's reach. No hit of the run comes before its first step's frame.
    void playStep(const PlaySnapshot& play, std::int64_t index, std::int64_t frame, double framesPerStep, int rate,
                  SequencerSink& sink);
    // The next step on `frame`, unswung: a clock whose interval is negative plays one at every check.
    void playNextStep(const PlaySnapshot& play, std::int64_t frame, SequencerSink& sink);
    // The note-offs due before `end`, for a driver that places steps itself, and the frame of the next
    // one; none while no note is held.
    void endNotesBefore(std::int64_t end, SequencerSink& sink);
    std::optional<std::int64_t> nextNoteOff() const;
    // Playback stopped: every MIDI note still held ends, and a clock receiver stops, on `frame` or
    // after what was already given.
    void stop(std::int64_t frame, SequencerSink& sink);

private:
    // The pattern a pattern run plays, and the step its pass under way began on; none before the first.
    struct Pass {
        int pattern = 0;
        std::int64_t start = 0;
        std::int64_t began = 0; // where the pattern began: its passes count from here
    };
    // A hit of a step: its track sounds on `frame` at `gain` with its kit layer `layer`, its MIDI note at
    // `velocity`, held `length`.
    struct Hit {
        std::int64_t frame = 0;
        float gain = 1.0f;
        std::int64_t length = 0;
        std::uint8_t track = 0;
        std::uint8_t velocity = 0;
        std::uint8_t layer = 0;
    };
    // Where a step's hits are placed: on `base` + round((`steps` + offset) × `framesPerStep`), moved by
    // the humanize within ± `stray` frames, never before `earliest`.
    struct HitGrid {
        std::int64_t base = 0;
        double steps = 0;
        double framesPerStep = 0;
        std::int64_t earliest = INT64_MIN;
        double stray = 0;
    };
    bool tempoPlaces() const;
    bool stepsDue() const;
    std::int64_t enterFrame(const PlaySnapshot& play, std::int64_t index) const;
    HitGrid ownGrid(const PlaySnapshot& play, std::int64_t index) const;
    void queueHits(const PlaySnapshot& play, std::int64_t index, const HitGrid& grid, SequencerSink& sink);
    void hit(const PlaySnapshot& play, const Hit& hit, SequencerSink& sink);
    void hitsBefore(const PlaySnapshot& play, std::int64_t end, std::int64_t begin, SequencerSink& sink);
    std::optional<std::int64_t> nextHit() const;
    static Pass PassAt(const PlaySnapshot& play, const Pass& pass, std::int64_t index);
    StepPlace enter(const PlaySnapshot& play, std::int64_t index);
    struct NoteOff {
        std::int64_t frame = 0;
        std::uint8_t note = 0;
        bool held = false;
    };
    void sound(const PlaySnapshot& play, std::int64_t index, std::int64_t frame, const HitGrid& grid, SequencerSink& sink);
    void sendMidi(std::int64_t frame, std::initializer_list<std::uint8_t> bytes, SequencerSink& sink);
    void endNote(NoteOff& off, std::int64_t frame, SequencerSink& sink);
    void endNotesOf(std::uint8_t note, std::int64_t frame, SequencerSink& sink);
    std::int64_t stepFrame(const PlaySnapshot& play, std::int64_t index) const;
    std::optional<std::int64_t> tickFrame(const PlaySnapshot& play) const;
    void clockTick(const PlaySnapshot& play, std::int64_t frame, std::int64_t begin, SequencerSink& sink);
    void passStepsBefore(std::int64_t frame);
    void passTicksBefore(const PlaySnapshot& play, std::int64_t frame);

    OwnTempo tempo_;
    bool midiOut_ = false;
    std::optional<Pass> pass_;
    std::int64_t next_ = 0;      // the next step on the own tempo
    std::int64_t nextTick_ = 0;  // the next tick of the run's clock, from its origin
    bool clockRuns_ = false;     // the run sends a clock, and has not stopped it
    bool receiverRuns_ = false;  // Continue went out
    std::optional<std::int64_t> lastTick_;
    std::optional<std::int64_t> lastStepFrame_; // of the latest step sounded on the own tempo
    std::optional<std::int64_t> followedFrom_;  // the first step's frame of a run another program's clock places
    std::int64_t midiFloor_ = INT64_MIN; // no MIDI goes before it: what went out, and the range's begin
    std::array<NoteOff, kMaxTracks> noteOffs_{};
    std::size_t offsUsed_ = 0; // the note-offs of tracks 1 to this one have been used; none after it
    std::span<NoteOff> offsInUse() { return std::span(noteOffs_).first(offsUsed_); }
    std::span<const NoteOff> offsInUse() const { return std::span(noteOffs_).first(offsUsed_); }
    // Hits of the steps taken up, not yet due: every track's four hits, over the steps a nudge, a roll
    // and the humanize (a step either way) may stretch one over (five at most), and room to spare.
    static constexpr std::size_t kMaxPendingHits = 6 * kMaxTracks * kMaxRatchet;
    std::array<Hit, kMaxPendingHits> pending_{};
    std::size_t pendingCount_ = 0;
    // Each track's hits since the run began ([track - 1]): the turn of an instrument whose layers take turns.
    std::array<std::uint32_t, kMaxTracks> turns_{};
};

// Where another program's beats stand on the output's frames: its beat `beats` (0 at its top) on output
// frame `frame`, a beat lasting `framesPerBeat` frames from there.
struct BeatMap {
    std::int64_t frame = 0;
    double beats = 0;
    double framesPerBeat = 0;
};

// A step the beats place: the source's step `index` (0 at its top) on straight frame `frame`, a step
// lasting `framesPerStep`.
struct PlacedStep {
    std::int64_t index = 0;
    std::int64_t frame = 0;
    double framesPerStep = 0;
};

// The steps of a grid another program's beats give (JACK's transport): step n where the beats reach
// n / steps per beat. It decides which step comes next when the beats roll, jump or change under the
// grid, so that none sounds twice and none is left out where the beats only changed their pace. Steps
// shorter than a frame are placed one a frame, the rest passed over.
// It allocates nothing. Threading: one thread at a time, its driver's.
class BeatGrid {
public:
    // How the beats changed under a grid that rolls: only their pace (a new tempo), or their place (another
    // master took over, or it moved its bars).
    enum class Change { Pace, Place };

    // The beats start rolling: the first step is the first on `from` or after it.
    void roll(const PlaySnapshot& play, const BeatMap& map, std::int64_t from);
    // The source jumped: the pattern goes on from where it stands on `from`; a step brought back by less
    // than a step (a transport held back as it starts again) is not played twice.
    void jump(const PlaySnapshot& play, const BeatMap& map, std::int64_t from);
    // The beats changed under the grid, seen in time for `from`. Only their pace: the steps go on from the
    // last one placed, a step the new map puts before `from` placed on it. Their place: the steps go on from
    // where they stand, the next no sooner than a step less `slack` frames after the last one placed.
    void change(const PlaySnapshot& play, const BeatMap& map, Change change, std::int64_t from, double slack);
    // The next step due before `end`, taken; none when the next is due later.
    std::optional<PlacedStep> takeStepBefore(const PlaySnapshot& play, const BeatMap& map, std::int64_t end);

private:
    std::int64_t next_ = 0;
    std::optional<std::int64_t> last_;      // the last step placed since the beats rolled or jumped
    std::optional<std::int64_t> lastFrame_; // the frame a step was last placed on since they rolled
    std::int64_t notBefore_ = 0;            // no step is placed before this frame (after a change of pace)
};
