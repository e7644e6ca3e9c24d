#include "SequencerCore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kClocksPerBeat = 24;
constexpr int kClocksPerSixteenth = 6; // Song Position Pointer counts sixteenths
constexpr std::uint8_t kDrumChannel = 9;
constexpr std::uint8_t kVelocity = 100;
constexpr std::uint8_t kAccentVelocity = 127;

// How far, in steps, the swing moves a step: the second of each pair of its pattern's own steps.
double SwingShift(const PlaySnapshot& play, const StepPlace& place)
{
    return place.place % 2 != 0 ? 2 * play.swing - 1 : 0;
}

std::int64_t FloorMod(std::int64_t value, std::int64_t divisor)
{
    return (value % divisor + divisor) % divisor;
}

std::int64_t StepsOf(const PlaySnapshot& play, int pattern)
{
    return std::abs(static_cast<std::int64_t>(PatternOf(play, pattern).length));
}

// Ticks a step holds; none where a step is not a whole number of ticks.
std::optional<int> ClocksPerStep(const PlaySnapshot& play)
{
    if (play.stepsPerBeat <= 0 || kClocksPerBeat % play.stepsPerBeat != 0)
        return std::nullopt;
    return kClocksPerBeat / play.stepsPerBeat;
}

} // namespace

PatternPlay PatternOf(const PlaySnapshot& play, int pattern)
{
    if (pattern == play.chosen)
        return {.cells = play.cells, .length = play.length, .accents = play.accents};
    return play.patterns[static_cast<std::size_t>(std::clamp(pattern, 0, kMaxPatterns - 1))];
}

std::int64_t SongSteps(const PlaySnapshot& play)
{
    std::int64_t steps = 0;
    for (int row = 0; row < std::min(play.songRows, kMaxSongRows); ++row) {
        const SongRow& song = play.song[static_cast<std::size_t>(row)];
        steps += StepsOf(play, song.pattern) * song.repeats;
    }
    return steps;
}

StepPlace SongPlaceOf(const PlaySnapshot& play, std::int64_t index)
{
    const std::int64_t steps = SongSteps(play);
    if (steps == 0)
        return {.pattern = play.chosen, .place = 0, .row = 0};
    const std::int64_t songPlace = FloorMod(index, steps);
    std::int64_t rowStart = 0;
    for (int row = 0;; ++row) {
        const SongRow& song = play.song[static_cast<std::size_t>(row)];
        const std::int64_t length = StepsOf(play, song.pattern);
        const std::int64_t rowSteps = length * song.repeats;
        if (songPlace < rowStart + rowSteps)
            return {.pattern = song.pattern, .place = (songPlace - rowStart) % length, .row = row, .songPlace = songPlace};
        rowStart += rowSteps;
    }
}

void SequencerSink::step(int, std::int64_t, const StepPlace&) {}

void SequencerSink::midi(std::int64_t, const std::uint8_t*, int) {}

void Sequencer::start(const OwnTempo& tempo, bool clock)
{
    tempo_ = tempo;
    pass_.reset();
    next_ = tempo.first;
    nextTick_ = 0;
    clockRuns_ = clock;
    receiverRuns_ = false;
    lastTick_.reset();
    lastStepFrame_.reset();
}

Sequencer::Pass Sequencer::PassAt(const PlaySnapshot& play, const Pass& pass, std::int64_t index)
{
    const std::int64_t length = StepsOf(play, pass.pattern);
    if (length == 0)
        return {.pattern = play.chosen, .start = index}; // a pattern of no steps gives way at once
    if (index < pass.start) // the source went back: the pattern goes on, on its own passes
        return {.pattern = pass.pattern, .start = index - FloorMod(index, length)};
    const std::int64_t passes = (index - pass.start) / length;
    if (passes == 0)
        return pass;
    return {.pattern = play.chosen, .start = pass.start + passes * length};
}

StepPlace Sequencer::placeOf(const PlaySnapshot& play, std::int64_t index) const
{
    if (PlaysSong(play))
        return SongPlaceOf(play, index);
    // The first step of a run counts its pattern's passes from index 0, as the source's grid does.
    const Pass pass = PassAt(play, pass_.value_or(Pass{.pattern = play.chosen, .start = 0}), index);
    const std::int64_t length = StepsOf(play, pass.pattern);
    return {.pattern = pass.pattern, .place = length == 0 ? 0 : FloorMod(index - pass.start, length)};
}

StepPlace Sequencer::enter(const PlaySnapshot& play, std::int64_t index)
{
    if (!PlaysSong(play))
        pass_ = PassAt(play, pass_.value_or(Pass{.pattern = play.chosen, .start = 0}), index);
    return placeOf(play, index);
}

void Sequencer::startFollowing()
{
    pass_.reset();
}

std::int64_t Sequencer::stepFrame(const PlaySnapshot& play, std::int64_t index) const
{
    return tempo_.origin + std::llround((static_cast<double>(index - tempo_.first) + SwingShift(play, placeOf(play, index))) *
                                        tempo_.framesPerStep);
}

std::optional<std::int64_t> Sequencer::tickFrame(const PlaySnapshot& play) const
{
    const std::optional<int> clocksPerStep = ClocksPerStep(play);
    if (!clockRuns_ || !clocksPerStep)
        return std::nullopt;
    return tempo_.origin + std::llround(static_cast<double>(nextTick_) / *clocksPerStep * tempo_.framesPerStep);
}

std::optional<std::int64_t> Sequencer::nextNoteOff() const
{
    std::optional<std::int64_t> earliest;
    for (const NoteOff& off : noteOffs_) {
        if (off.held && (!earliest || off.frame < *earliest))
            earliest = off.frame;
    }
    return earliest;
}

std::optional<std::int64_t> Sequencer::nextFrame(const PlaySnapshot& play) const
{
    if (!(tempo_.framesPerStep > 0) || std::isinf(tempo_.framesPerStep))
        return nextNoteOff();
    std::int64_t next = stepFrame(play, next_);
    for (const auto other : {tickFrame(play), nextNoteOff()}) {
        if (other)
            next = std::min(next, *other);
    }
    return next;
}

// Steps before `frame` are lost; they are passed over by arithmetic, so that a long stall or a tempo of
// many steps a frame costs no more than a step.
void Sequencer::passStepsBefore(std::int64_t frame)
{
    const double stepsBefore = std::floor(static_cast<double>(frame - tempo_.origin) / tempo_.framesPerStep);
    // One step short of it: a swung step may still fall on it or after it.
    if (stepsBefore - 1 > static_cast<double>(next_ - tempo_.first))
        next_ = tempo_.first + static_cast<std::int64_t>(stepsBefore) - 1;
}

void Sequencer::passTicksBefore(const PlaySnapshot& play, std::int64_t frame)
{
    const std::optional<int> clocksPerStep = ClocksPerStep(play);
    if (!clocksPerStep || !clockRuns_)
        return;
    const double ticksBefore = std::floor(static_cast<double>(frame - tempo_.origin) * *clocksPerStep / tempo_.framesPerStep);
    if (ticksBefore - 1 > static_cast<double>(nextTick_))
        nextTick_ = static_cast<std::int64_t>(ticksBefore) - 1;
}

void Sequencer::render(const PlaySnapshot& play, std::int64_t begin, std::int64_t end, SequencerSink& sink)
{
    midiFloor_ = std::max(midiFloor_, begin); // a note-off overdue goes on begin
    if (tempo_.framesPerStep > 0 && std::isfinite(tempo_.framesPerStep)) {
        passStepsBefore(begin);
        passTicksBefore(play, begin);
    }
    while (const std::optional<std::int64_t> frame = nextFrame(play)) {
        if (*frame >= end)
            return;
        // On one frame: the notes that end, then the clock, then the step.
        if (nextNoteOff() == frame) {
            endNotesBefore(*frame + 1, sink);
            continue;
        }
        if (tickFrame(play) == frame) {
            clockTick(play, *frame, begin, sink);
            continue;
        }
        const std::int64_t index = next_++;
        if (*frame < begin)
            continue;
        // A tempo past a step a frame puts several on one frame: the first sounds.
        if (lastStepFrame_ == frame) {
            passStepsBefore(*frame + 1);
            continue;
        }
        lastStepFrame_ = frame;
        sound(play, index, *frame, tempo_.framesPerStep, sink);
    }
}

void Sequencer::clockTick(const PlaySnapshot& play, std::int64_t frame, std::int64_t begin, SequencerSink& sink)
{
    const int clocksPerStep = *ClocksPerStep(play);
    const std::int64_t tick = nextTick_++;
    if (!play.midiClock) {
        // Switched off while running: a receiver must not be left running without ticks.
        stop(frame, sink);
        return;
    }
    if (frame < begin)
        return; // gone by in a stall
    if (!receiverRuns_) {
        if (tick % clocksPerStep != 0)
            return;
        const StepPlace step = placeOf(play, tempo_.first + tick / clocksPerStep);
        const std::int64_t place = (PlaysSong(play) ? step.songPlace : step.place) * clocksPerStep;
        if (place % kClocksPerSixteenth != 0)
            return;
        const std::int64_t position = place / kClocksPerSixteenth;
        sendMidi(frame, {0xF2, static_cast<std::uint8_t>(position & 0x7F), static_cast<std::uint8_t>(position >> 7 & 0x7F)}, sink);
        sendMidi(frame, {0xFB}, sink);
        receiverRuns_ = true;
    }
    // A tempo past what a clock can carry puts two ticks on one frame: the second is left out.
    if (lastTick_ && frame <= *lastTick_) {
        passTicksBefore(play, *lastTick_ + 1);
        return;
    }
    lastTick_ = frame;
    sendMidi(frame, {0xF8}, sink);
}

void Sequencer::playStep(const PlaySnapshot& play, std::int64_t index, std::int64_t frame, double framesPerStep,
                         SequencerSink& sink)
{
    const double shift = framesPerStep > 0 ? SwingShift(play, placeOf(play, index)) * framesPerStep : 0;
    const std::int64_t swung = frame + std::llround(shift);
    endNotesBefore(swung + 1, sink);
    sound(play, index, swung, framesPerStep, sink);
}

void Sequencer::playNextStep(const PlaySnapshot& play, std::int64_t frame, SequencerSink& sink)
{
    playStep(play, next_++, frame, 0, sink);
}

void Sequencer::sound(const PlaySnapshot& play, std::int64_t index, std::int64_t frame, double framesPerStep,
                      SequencerSink& sink)
{
    const StepPlace place = enter(play, index);
    const PatternPlay pattern = PatternOf(play, place.pattern);
    const int step = pattern.length == 0 ? -1 : CellStep(place.place);
    sink.step(step, frame, place);
    if (step < 0)
        return;
    const bool accented = (pattern.accents >> step & 1u) != 0;
    for (int track = 1; track <= kTrackCount; ++track) {
        if (!IsCellChecked(pattern.cells, track, step))
            continue;
        sink.note(track, frame, accented ? play.accentGain : 1.0f);
        if (!play.midiOut || !(framesPerStep > 0))
            continue;
        const auto note = static_cast<std::uint8_t>(play.midiNotes[static_cast<std::size_t>(track - 1)] & 0x7F);
        NoteOff& off = noteOffs_[static_cast<std::size_t>(track - 1)];
        // A note still held ends first: on this track, and any other track's on the same note.
        if (off.held && off.note != note)
            endNote(off, frame, sink);
        endNotesOf(note, frame, sink);
        sendMidi(frame, {static_cast<std::uint8_t>(0x90 | kDrumChannel), note, accented ? kAccentVelocity : kVelocity}, sink);
        off = {.frame = frame + std::llround(framesPerStep / 2), .note = note, .held = true};
    }
}

void Sequencer::endNote(NoteOff& off, std::int64_t frame, SequencerSink& sink)
{
    off.held = false;
    sendMidi(frame, {static_cast<std::uint8_t>(0x80 | kDrumChannel), off.note, 0}, sink);
}

void Sequencer::endNotesOf(std::uint8_t note, std::int64_t frame, SequencerSink& sink)
{
    for (NoteOff& off : noteOffs_) {
        if (off.held && off.note == note)
            endNote(off, frame, sink);
    }
}

void Sequencer::endNotesBefore(std::int64_t end, SequencerSink& sink)
{
    while (const std::optional<std::int64_t> due = nextNoteOff()) {
        if (*due >= end)
            return;
        for (NoteOff& off : noteOffs_) {
            if (off.held && off.frame == *due)
                endNote(off, *due, sink);
        }
    }
}

void Sequencer::stop(std::int64_t frame, SequencerSink& sink)
{
    for (NoteOff& off : noteOffs_) {
        if (off.held)
            endNote(off, frame, sink);
    }
    if (receiverRuns_)
        sendMidi(frame, {0xFC}, sink);
    clockRuns_ = false;
    receiverRuns_ = false;
}

void Sequencer::sendMidi(std::int64_t frame, std::initializer_list<std::uint8_t> bytes, SequencerSink& sink)
{
    // Never before what went out already: a receiver takes the messages in order.
    midiFloor_ = std::max(midiFloor_, frame);
    sink.midi(midiFloor_, bytes.begin(), static_cast<int>(bytes.size()));
}
