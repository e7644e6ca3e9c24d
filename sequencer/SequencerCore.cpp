#include "SequencerCore.h"

#include "audio/MidiMessage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

namespace midi = audio::midi;

constexpr std::uint8_t kAccentVelocity = 127;
static_assert(kMaxKitLayers <= UINT8_MAX, "a hit keeps its layer in a byte");

// How far, in steps, the swing moves a step: the second of each pair of its pattern's own steps.
double SwingShift(const PlaySnapshot& play, const StepPlace& place)
{
    return place.place % 2 != 0 ? play.swing / 50.0 - 1 : 0; // twice the fraction, less one
}

std::int64_t FloorMod(std::int64_t value, std::int64_t divisor)
{
    return (value % divisor + divisor) % divisor;
}

// A pattern as the sequencer reads it, without copying its step values: the chosen one's cells,
// length and accents from the snapshot's own fields.
struct PatternView {
    const CellRows& cells;
    std::int32_t length;
    std::uint16_t accents;
    const PlayStepValues& values;
    const std::array<std::uint8_t, kMaxTracks>& trackLengths;
};

PatternView ViewOf(const PlaySnapshot& play, int pattern)
{
    const PatternPlay& kept = play.patterns[static_cast<std::size_t>(std::clamp(pattern, 0, kMaxPatterns - 1))];
    if (pattern == play.chosen)
        return {play.cells, play.length, play.accents, kept.values, kept.trackLengths};
    return {kept.cells, kept.length, kept.accents, kept.values, kept.trackLengths};
}

// The step track `track` plays at the pattern's place `place`: its own length's, or the pattern's.
int TrackStep(const PatternView& pattern, int track, std::int64_t place)
{
    const int length = pattern.trackLengths[static_cast<std::size_t>(track - 1)];
    return length >= 1 && length <= kStepsPerRow ? static_cast<int>(place % length) : CellStep(place);
}

std::int64_t StepsOf(const PlaySnapshot& play, int pattern)
{
    return std::abs(static_cast<std::int64_t>(ViewOf(play, pattern).length));
}

constexpr double kFarFrames = 0x1p62; // a frame never reached

// A frame worked out in beats, as a frame number; one out of all reach stays out of reach.
std::int64_t FrameOf(double frame)
{
    return std::llround(std::clamp(frame, -kFarFrames, kFarFrames));
}

std::int64_t FrameOfStep(const PlaySnapshot& play, const BeatMap& map, std::int64_t index)
{
    const double beat = static_cast<double>(index) / play.stepsPerBeat;
    return map.frame + FrameOf((beat - map.beats) * map.framesPerBeat);
}

// The first step of the grid on `frame` or after it.
std::int64_t FirstStepFrom(const PlaySnapshot& play, const BeatMap& map, std::int64_t frame)
{
    const double beat = map.beats + static_cast<double>(frame - map.frame) / map.framesPerBeat;
    auto index = static_cast<std::int64_t>(std::clamp(std::floor(beat * play.stepsPerBeat), -kFarFrames, kFarFrames)) - 1;
    while (FrameOfStep(play, map, index) < frame)
        ++index;
    return index;
}

// A number drawn from the seed and the parts alone (splitmix64 over each in turn), never from what was
// drawn before.
std::uint64_t DrawOf(std::uint32_t seed, std::initializer_list<std::uint64_t> parts)
{
    std::uint64_t x = seed;
    for (const std::uint64_t part : parts) {
        x += 0x9E3779B97F4A7C15ull ^ part;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
    }
    return x;
}

// The humanize's two draws for each hit, kept apart from each other and from the chances'.
enum class HumanizeDraw : std::uint64_t { Timing = 1, Velocity = 2 };

// Hit `hit` of a roll at the pass's place `place`: a draw spread evenly over [-1, 1).
double HumanizeOf(std::uint32_t seed, HumanizeDraw what, std::int64_t passKey, int track, std::int64_t place, int hit)
{
    const std::uint64_t x = DrawOf(seed, {static_cast<std::uint64_t>(what), static_cast<std::uint64_t>(passKey),
                                          static_cast<std::uint64_t>(track), static_cast<std::uint64_t>(place),
                                          static_cast<std::uint64_t>(hit)});
    return static_cast<double>(x >> 11) * 0x1p-52 - 1.0;
}

// The draw of an instrument that draws its layers, a stream of its own: adding layers to a beat changes
// none of its chances and none of its humanize.
constexpr std::uint64_t kLayerDraw = 3;

// A draw spread evenly over [0, 1) from the seed and the parts.
double UnitDrawOf(std::uint32_t seed, std::initializer_list<std::uint64_t> parts)
{
    return static_cast<double>(DrawOf(seed, parts) >> 11) * 0x1p-53;
}

// A hit's layer, and its gain over its track's level before the humanize.
struct LayerHit {
    int layer = 0;
    float gain = 1.0f;
};

// A hit at `velocity` with `accentGain` on top (1 without an accent) on a track whose instrument is
// `kit`: a plain sound's gain is the velocity's law alone, on layer 0; a kit's layer is chosen by the
// velocity (127 on an accent) and scales it by its own and its instrument's gain, and an instrument that
// does not apply velocity leaves the law out. The draw is only made for an instrument that draws.
template <class Draw>
LayerHit LayerHitOf(const KitPlay& kit, int velocity, Accent accent, float accentGain, std::uint32_t turn, Draw&& draw)
{
    if (kit.layerCount <= 0)
        return {.layer = 0, .gain = GainOfVelocity(velocity) * accentGain};
    const std::span<const KitLayerPlay> layers = kit.played();
    const int layer = ChooseLayerOf(layers, kit.selection, VelocityFraction(velocity, accent), turn,
                                    kit.selection == SampleSelection::Random ? draw() : 0.0);
    const float law = kit.applyVelocity ? GainOfVelocity(velocity) : 1.0f;
    return {.layer = layer, .gain = law * accentGain * layers[static_cast<std::size_t>(layer)].gain * kit.gain};
}

// How far the humanize may move a hit, in frames: its milliseconds at the output's rate, but never more
// than a step, so that a hit stays by its own step, and the hits waiting stay few, at any tempo.
double StrayOf(const PlaySnapshot& play, int rate, double framesPerStep)
{
    const int milliseconds = std::clamp(play.humanizeMs, 0, kMaxHumanizeMs);
    if (milliseconds == 0 || rate <= 0 || !(framesPerStep > 0) || !std::isfinite(framesPerStep))
        return 0;
    return std::min(milliseconds * static_cast<double>(rate) / 1000.0, framesPerStep);
}

// The other tracks of `track`'s choke group end on `frame`.
void Choke(const PlaySnapshot& play, int track, std::int64_t frame, SequencerSink& sink)
{
    if (track < 1 || track > TracksOf(play) || play.chokeGroups[static_cast<std::size_t>(track - 1)] == 0)
        return; // most tracks choke nothing: no look at the others
    for (int other = 1; other <= TracksOf(play); ++other) {
        if (NoteChokes(play, track, other))
            sink.choke(other, frame);
    }
}

} // namespace

std::optional<std::int64_t> StepOfTick(const PlaySnapshot& play, std::int64_t tick)
{
    const std::optional<int> clocksPerStep = ClocksPerStep(play);
    if (!clocksPerStep || FloorMod(tick, *clocksPerStep) != 0)
        return std::nullopt;
    return tick / *clocksPerStep;
}

std::int64_t TickOfSongPosition(std::uint8_t low, std::uint8_t high)
{
    return kClocksPerSixteenth * ((low & midi::kDataMask) | (high & midi::kDataMask) << 7);
}

float GainOfVelocity(int velocity)
{
    return static_cast<float>(velocity) / kDefaultVelocity;
}

std::array<bool, kMaxTracks> TracksOfNote(const PlaySnapshot& play, int note)
{
    std::array<bool, kMaxTracks> tracks{};
    for (int track = 1; track <= TracksOf(play); ++track)
        tracks[static_cast<std::size_t>(track - 1)] = play.midiNotes[static_cast<std::size_t>(track - 1)] == note;
    return tracks;
}

KitPlay KitPlayOf(const KitInstrument& instrument)
{
    KitPlay kit{.layerCount = static_cast<std::int32_t>(std::min<std::size_t>(instrument.layers.size(), kMaxKitLayers)),
                .selection = instrument.selection,
                .applyVelocity = instrument.applyVelocity,
                .gain = static_cast<float>(instrument.gain)};
    for (std::size_t i = 0; i < static_cast<std::size_t>(kit.layerCount); ++i) {
        const KitLayer& layer = instrument.layers[i];
        kit.layers[i] = {.min = static_cast<float>(layer.min), .max = static_cast<float>(layer.max), .gain = static_cast<float>(layer.gain)};
    }
    return kit;
}

void PlayOutsideHit(const PlaySnapshot& play, int track, std::int64_t frame, int velocity, std::uint32_t turn,
                    SequencerSink& sink)
{
    // Real time: no allocation, no locks.
    if (track < 1 || track > kMaxTracks)
        return;
    Choke(play, track, frame, sink);
    // A hit from outside is no step of a pass: its draw goes by its turn alone, apart from the steps'.
    const LayerHit hit = LayerHitOf(play.kits[static_cast<std::size_t>(track - 1)], std::clamp(velocity, 1, kMaxVelocity),
                                    Accent::No, 1.0f, turn, [&] {
                                        return UnitDrawOf(play.seed, {kLayerDraw, ~std::uint64_t{0}, static_cast<std::uint64_t>(track), turn});
                                    });
    sink.note(track, frame, hit.gain, hit.layer);
}

PatternPlay PatternOf(const PlaySnapshot& play, int pattern)
{
    const PatternPlay& kept = play.patterns[static_cast<std::size_t>(std::clamp(pattern, 0, kMaxPatterns - 1))];
    if (pattern == play.chosen)
        return {.cells = play.cells, .length = play.length, .accents = play.accents, .values = kept.values};
    return kept;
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

std::int64_t PassSteps(const PlaySnapshot& play)
{
    return PlaysSong(play) ? SongSteps(play) : StepsOf(play, play.chosen);
}

std::int64_t FirstStepOf(const PlaySnapshot& play, RunFrom from)
{
    return from == RunFrom::Start && !PlaysSong(play) ? 1 : 0;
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
            return {.pattern = song.pattern, .place = (songPlace - rowStart) % length, .row = row, .songPlace = songPlace,
                    .pass = (songPlace - rowStart) / length};
        rowStart += rowSteps;
    }
}

bool ConditionHolds(const StepCondition& condition, std::int64_t pass)
{
    switch (condition.kind) {
    case StepCondition::Kind::Always:
        return true;
    case StepCondition::Kind::Every:
        return condition.every > 0 && pass % condition.every == condition.pass - 1;
    case StepCondition::Kind::First:
        return pass == 0;
    case StepCondition::Kind::NotFirst:
        return pass > 0;
    }
    return true;
}

bool ChanceHolds(std::uint32_t seed, std::int64_t passKey, int track, int step, int probability)
{
    if (probability >= 100)
        return true;
    const std::uint64_t x = DrawOf(seed, {static_cast<std::uint64_t>(passKey), static_cast<std::uint64_t>(track), static_cast<std::uint64_t>(step)});
    return static_cast<int>(x % 100) < probability;
}

void SequencerSink::step(int, std::int64_t, const StepPlace&) {}

void SequencerSink::midi(std::int64_t, const std::uint8_t*, int) {}

void SequencerSink::choke(int, std::int64_t) {}

void Sequencer::start(const OwnTempo& tempo, bool clock)
{
    tempo_ = tempo;
    pass_.reset();
    pendingCount_ = 0;
    next_ = tempo.first;
    nextTick_ = 0;
    clockRuns_ = clock;
    receiverRuns_ = false;
    lastTick_.reset();
    lastStepFrame_.reset();
    followedFrom_.reset();
    turns_ = {};
}

void Sequencer::changeRate(std::int64_t since, double framesPerStep, int rate)
{
    const double before = tempo_.framesPerStep;
    tempo_.framesPerStep = framesPerStep;
    tempo_.rate = rate;
    if (!(before > 0) || !std::isfinite(before) || !(framesPerStep > 0) || !std::isfinite(framesPerStep))
        return; // no grid of frames: every check is due, or none ever is
    const double scale = framesPerStep / before;
    const auto moved = [&](std::int64_t frame) {
        return frame <= since ? frame : since + std::llround(static_cast<double>(frame - since) * scale);
    };
    // The grid's origin moves so that the grid crosses `since` where it did: the steps after it keep
    // their time.
    tempo_.origin = since - std::llround(static_cast<double>(since - tempo_.origin) * scale);
    for (std::size_t i = 0; i < pendingCount_; ++i) {
        pending_[i].frame = moved(pending_[i].frame);
        pending_[i].length = std::llround(static_cast<double>(pending_[i].length) * scale);
    }
    for (NoteOff& off : offsInUse())
        off.frame = moved(off.frame);
    if (lastTick_)
        lastTick_ = moved(*lastTick_);
    if (lastStepFrame_)
        lastStepFrame_ = moved(*lastStepFrame_);
    if (midiFloor_ != INT64_MIN)
        midiFloor_ = moved(midiFloor_);
}

Sequencer::Pass Sequencer::PassAt(const PlaySnapshot& play, const Pass& pass, std::int64_t index)
{
    const std::int64_t length = StepsOf(play, pass.pattern);
    if (length == 0)
        return {.pattern = play.chosen, .start = index, .began = index}; // a pattern of no steps gives way at once
    if (index < pass.start) { // the source went back: the pattern goes on, on its own passes
        const std::int64_t start = index - FloorMod(index, length);
        return {.pattern = pass.pattern, .start = start, .began = std::min(pass.began, start)};
    }
    const std::int64_t passes = (index - pass.start) / length;
    if (passes == 0)
        return pass;
    const std::int64_t start = pass.start + passes * length;
    if (play.chosen == pass.pattern)
        return {.pattern = pass.pattern, .start = start, .began = pass.began};
    return {.pattern = play.chosen, .start = start, .began = start};
}

StepPlace Sequencer::placeOf(const PlaySnapshot& play, std::int64_t index) const
{
    if (PlaysSong(play))
        return SongPlaceOf(play, index);
    // The first step of a run counts its pattern's passes from index 0, as the source's grid does.
    const Pass pass = PassAt(play, pass_.value_or(Pass{.pattern = play.chosen}), index);
    const std::int64_t length = StepsOf(play, pass.pattern);
    if (length == 0)
        return {.pattern = pass.pattern};
    return {.pattern = pass.pattern, .place = FloorMod(index - pass.start, length),
            .pass = (index - pass.began - FloorMod(index - pass.began, length)) / length};
}

StepPlace Sequencer::enter(const PlaySnapshot& play, std::int64_t index)
{
    if (!PlaysSong(play))
        pass_ = PassAt(play, pass_.value_or(Pass{.pattern = play.chosen}), index);
    return placeOf(play, index);
}

void Sequencer::startFollowing()
{
    pass_.reset();
    pendingCount_ = 0;
    followedFrom_.reset();
    turns_ = {};
}

std::int64_t Sequencer::stepFrame(const PlaySnapshot& play, std::int64_t index) const
{
    return tempo_.origin + std::llround((static_cast<double>(index - tempo_.first) + SwingShift(play, placeOf(play, index))) *
                                        tempo_.framesPerStep);
}

// A step is taken up at the earliest its hits may come: its frame, or before it by the most negative
// nudge of the steps its tracks play, and by the humanize's reach; never before the run's start.
std::int64_t Sequencer::enterFrame(const PlaySnapshot& play, std::int64_t index) const
{
    const StepPlace place = placeOf(play, index);
    const PatternView pattern = ViewOf(play, place.pattern);
    int earliest = 0;
    bool sounds = false;
    for (int track = 1; track <= TracksOf(play); ++track) {
        const int step = TrackStep(pattern, track, place.place);
        if (step >= 0 && IsCellChecked(pattern.cells, track, step)) {
            sounds = true;
            earliest = std::min<int>(earliest, pattern.values[static_cast<std::size_t>(track - 1)][static_cast<std::size_t>(step)].nudge);
        }
    }
    const double stray = sounds ? StrayOf(play, tempo_.rate, tempo_.framesPerStep) : 0;
    if (earliest == 0 && stray == 0)
        return stepFrame(play, index);
    const double steps = static_cast<double>(index - tempo_.first) + SwingShift(play, place) + earliest / 100.0;
    return std::max<std::int64_t>(tempo_.origin, tempo_.origin + std::llround(steps * tempo_.framesPerStep) - std::llround(stray));
}

bool Sequencer::tempoPlaces() const
{
    return tempo_.framesPerStep > 0 && std::isfinite(tempo_.framesPerStep);
}

// Whether steps are still taken up: a tempo that places them, and the run's end not reached.
bool Sequencer::stepsDue() const
{
    return tempoPlaces() && next_ < tempo_.end;
}

std::optional<std::int64_t> Sequencer::tickFrame(const PlaySnapshot& play) const
{
    const std::optional<int> clocksPerStep = ClocksPerStep(play);
    if (!clockRuns_ || !clocksPerStep || !tempoPlaces() || nextTick_ / *clocksPerStep >= tempo_.end - tempo_.first)
        return std::nullopt;
    return tempo_.origin + std::llround(static_cast<double>(nextTick_) / *clocksPerStep * tempo_.framesPerStep);
}

std::optional<std::int64_t> Sequencer::nextNoteOff() const
{
    std::optional<std::int64_t> earliest;
    for (const NoteOff& off : offsInUse()) {
        if (off.held && (!earliest || off.frame < *earliest))
            earliest = off.frame;
    }
    return earliest;
}

std::optional<std::int64_t> Sequencer::nextHit() const
{
    if (pendingCount_ == 0)
        return std::nullopt;
    return pending_[0].frame;
}

std::optional<std::int64_t> Sequencer::nextFrame(const PlaySnapshot& play) const
{
    std::optional<std::int64_t> next;
    if (stepsDue())
        next = enterFrame(play, next_);
    for (const auto other : {tickFrame(play), nextNoteOff(), nextHit()}) {
        if (other && (!next || *other < *next))
            next = other;
    }
    return next;
}

// Steps before `frame` are lost; they are passed over by arithmetic, so that a long stall or a tempo of
// many steps a frame costs no more than a step.
void Sequencer::passStepsBefore(std::int64_t frame)
{
    const double stepsBefore = std::floor(static_cast<double>(frame - tempo_.origin) / tempo_.framesPerStep);
    // Two steps short of it: a swung, nudged and rolled step may still have hits on it or after it.
    if (stepsBefore - 2 > static_cast<double>(next_ - tempo_.first))
        next_ = tempo_.first + static_cast<std::int64_t>(stepsBefore) - 2;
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
        if (!stepsDue() || enterFrame(play, next_) != frame) {
            hitsBefore(play, *frame + 1, begin, sink);
            continue;
        }
        const std::int64_t index = next_++;
        const std::int64_t stepAt = stepFrame(play, index);
        // A step whose frame went by is lost; the hits of its that come later keep their frames.
        if (stepAt < begin) {
            queueHits(play, index, ownGrid(play, index), sink);
            continue;
        }
        // A tempo past a step a frame puts several on one frame: the first sounds.
        if (lastStepFrame_ == stepAt) {
            passStepsBefore(stepAt + 1);
            continue;
        }
        lastStepFrame_ = stepAt;
        sound(play, index, stepAt, ownGrid(play, index), sink);
    }
}

Sequencer::HitGrid Sequencer::ownGrid(const PlaySnapshot& play, std::int64_t index) const
{
    return {.base = tempo_.origin,
            .steps = static_cast<double>(index - tempo_.first) + SwingShift(play, placeOf(play, index)),
            .framesPerStep = tempo_.framesPerStep,
            .earliest = tempo_.origin,
            .stray = StrayOf(play, tempo_.rate, tempo_.framesPerStep)};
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
        sendMidi(frame, {midi::kSongPosition, static_cast<std::uint8_t>(position & midi::kDataMask),
                          static_cast<std::uint8_t>(position >> 7 & midi::kDataMask)}, sink);
        sendMidi(frame, {midi::kContinue}, sink);
        receiverRuns_ = true;
    }
    // A tempo past what a clock can carry puts two ticks on one frame: the second is left out.
    if (lastTick_ && frame <= *lastTick_) {
        passTicksBefore(play, *lastTick_ + 1);
        return;
    }
    lastTick_ = frame;
    sendMidi(frame, {midi::kClock}, sink);
}

void Sequencer::playStep(const PlaySnapshot& play, std::int64_t index, std::int64_t frame, double framesPerStep, int rate,
                         SequencerSink& sink)
{
    if (!followedFrom_)
        followedFrom_ = frame;
    const double shift = framesPerStep > 0 ? SwingShift(play, placeOf(play, index)) : 0;
    const std::int64_t swung = frame + std::llround(shift * framesPerStep);
    endNotesBefore(swung + 1, sink);
    sound(play, index, swung,
          {.base = frame, .steps = shift, .framesPerStep = std::max(framesPerStep, 0.0), .earliest = *followedFrom_,
           .stray = StrayOf(play, rate, framesPerStep)},
          sink);
    // Steps are placed here as they come: their hits go out at once, each on its frame.
    hitsBefore(play, INT64_MAX, INT64_MIN, sink);
}

void Sequencer::playNextStep(const PlaySnapshot& play, std::int64_t frame, SequencerSink& sink)
{
    playStep(play, next_++, frame, 0, tempo_.rate, sink);
}

void Sequencer::sound(const PlaySnapshot& play, std::int64_t index, std::int64_t frame, const HitGrid& grid, SequencerSink& sink)
{
    const StepPlace place = placeOf(play, index);
    const PatternView pattern = ViewOf(play, place.pattern);
    sink.step(pattern.length == 0 ? -1 : CellStep(place.place), frame, place);
    queueHits(play, index, grid, sink);
}

// Works out the hits of step `index` and queues them in frame order: each checked track whose condition
// and chance hold, at its velocity and accent, nudged, rolled over its step, and humanized hit by hit.
void Sequencer::queueHits(const PlaySnapshot& play, std::int64_t index, const HitGrid& grid, SequencerSink& sink)
{
    const StepPlace place = enter(play, index);
    const PatternView pattern = ViewOf(play, place.pattern);
    if (pattern.length == 0)
        return;
    // The accents and the swing go by the pattern's place; each track plays its own step of it. A chance
    // is drawn by the place too (a track of the pattern's length plays its place), so that each repeat
    // of a short track's step draws its own.
    const int patternStep = CellStep(place.place);
    const bool accented = patternStep >= 0 && (pattern.accents >> patternStep & 1u) != 0;
    const std::int64_t passKey = index - place.place;
    const int velocityPercent = std::clamp(play.humanizeVelocity, 0, kMaxHumanizeVelocity);
    for (int track = 1; track <= TracksOf(play); ++track) {
        const int step = TrackStep(pattern, track, place.place);
        if (step < 0 || !IsCellChecked(pattern.cells, track, step))
            continue;
        const StepValues& values = pattern.values[static_cast<std::size_t>(track - 1)][static_cast<std::size_t>(step)];
        if (!ConditionHolds(values.condition, place.pass) ||
            !ChanceHolds(play.seed, passKey, track, static_cast<int>(place.place), values.probability))
            continue;
        const int hits = grid.framesPerStep > 0 ? std::clamp<int>(values.ratchet, 1, kMaxRatchet) : 1;
        // A choke group's tracks stray together: its hits on one step keep sharing a frame, so that they all
        // sound rather than the later cutting the earlier. Every other track strays on its own.
        const std::uint8_t group = play.chokeGroups[static_cast<std::size_t>(track - 1)];
        const int strays = group != 0 ? kMaxTracks + group : track;
        const KitPlay& kit = play.kits[static_cast<std::size_t>(track - 1)];
        const Hit made{.length = std::llround(grid.framesPerStep / (2.0 * hits)),
                       .track = static_cast<std::uint8_t>(track),
                       .velocity = accented ? kAccentVelocity : values.velocity};
        for (int j = 0; j < hits; ++j) {
            Hit at = made;
            // Each hit of a roll takes its own turn and its own draw.
            const LayerHit layered = LayerHitOf(
                kit, values.velocity, accented ? Accent::Yes : Accent::No, accented ? play.accentGain : 1.0f,
                turns_[static_cast<std::size_t>(track - 1)]++, [&] {
                    return UnitDrawOf(play.seed, {kLayerDraw, static_cast<std::uint64_t>(passKey), static_cast<std::uint64_t>(track),
                                                  static_cast<std::uint64_t>(place.place), static_cast<std::uint64_t>(j)});
                });
            at.gain = layered.gain;
            at.layer = static_cast<std::uint8_t>(layered.layer);
            const double steps = grid.steps + values.nudge / 100.0 + static_cast<double>(j) / hits;
            std::int64_t frame = grid.base + std::llround(steps * grid.framesPerStep);
            // Each hit of a roll strays on its own, by the pattern's place: a short track's repeats differ.
            if (grid.stray > 0)
                frame += std::llround(grid.stray * HumanizeOf(play.seed, HumanizeDraw::Timing, passKey, strays, place.place, j));
            if (velocityPercent > 0) {
                const double scale = 1 + velocityPercent / 100.0 * HumanizeOf(play.seed, HumanizeDraw::Velocity, passKey, track, place.place, j);
                at.gain = static_cast<float>(at.gain * scale);
                at.velocity = static_cast<std::uint8_t>(std::clamp<long>(std::lround(at.velocity * scale), 1, kMaxVelocity));
            }
            at.frame = std::max<std::int64_t>(grid.earliest, frame);
            if (pendingCount_ == kMaxPendingHits) {
                hit(play, at, sink); // no room to wait: it goes now, on its frame
                continue;
            }
            std::size_t slot = pendingCount_++;
            for (; slot > 0 && pending_[slot - 1].frame > at.frame; --slot)
                pending_[slot] = pending_[slot - 1];
            pending_[slot] = at;
        }
    }
}

// The hits due before `end`, in frame order; those before `begin` went by in a stall, and are lost.
void Sequencer::hitsBefore(const PlaySnapshot& play, std::int64_t end, std::int64_t begin, SequencerSink& sink)
{
    std::size_t due = 0;
    for (; due < pendingCount_ && pending_[due].frame < end; ++due) {
        if (pending_[due].frame >= begin)
            hit(play, pending_[due], sink);
    }
    std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(due), pending_.begin() + static_cast<std::ptrdiff_t>(pendingCount_),
              pending_.begin());
    pendingCount_ -= due;
}

void Sequencer::hit(const PlaySnapshot& play, const Hit& hit, SequencerSink& sink)
{
    Choke(play, hit.track, hit.frame, sink);
    sink.note(hit.track, hit.frame, hit.gain, hit.layer);
    if (!midiOut_ || hit.length <= 0)
        return;
    const auto note = static_cast<std::uint8_t>(play.midiNotes[static_cast<std::size_t>(hit.track - 1)] & midi::kDataMask);
    offsUsed_ = std::max<std::size_t>(offsUsed_, hit.track);
    NoteOff& off = noteOffs_[static_cast<std::size_t>(hit.track - 1)];
    // A note still held ends first: on this track, and any other track's on the same note.
    endNotesBefore(hit.frame + 1, sink);
    if (off.held && off.note != note)
        endNote(off, hit.frame, sink);
    endNotesOf(note, hit.frame, sink);
    sendMidi(hit.frame, {static_cast<std::uint8_t>(midi::kNoteOn | midi::kDrumChannel), note, hit.velocity}, sink);
    off = {.frame = hit.frame + hit.length, .note = note, .held = true};
}

void Sequencer::endNote(NoteOff& off, std::int64_t frame, SequencerSink& sink)
{
    off.held = false;
    sendMidi(frame, {static_cast<std::uint8_t>(midi::kNoteOff | midi::kDrumChannel), off.note, 0}, sink);
}

void Sequencer::endNotesOf(std::uint8_t note, std::int64_t frame, SequencerSink& sink)
{
    for (NoteOff& off : offsInUse()) {
        if (off.held && off.note == note)
            endNote(off, frame, sink);
    }
}

void Sequencer::endNotesBefore(std::int64_t end, SequencerSink& sink)
{
    while (const std::optional<std::int64_t> due = nextNoteOff()) {
        if (*due >= end)
            return;
        for (NoteOff& off : offsInUse()) {
            if (off.held && off.frame == *due)
                endNote(off, *due, sink);
        }
    }
}

void Sequencer::stop(std::int64_t frame, SequencerSink& sink)
{
    pendingCount_ = 0; // hits not yet due are not heard after Stop
    for (NoteOff& off : offsInUse()) {
        if (off.held)
            endNote(off, frame, sink);
    }
    if (receiverRuns_)
        sendMidi(frame, {midi::kStop}, sink);
    clockRuns_ = false;
    receiverRuns_ = false;
}

void Sequencer::sendMidi(std::int64_t frame, std::initializer_list<std::uint8_t> bytes, SequencerSink& sink)
{
    // Never before what went out already: a receiver takes the messages in order.
    midiFloor_ = std::max(midiFloor_, frame);
    sink.midi(midiFloor_, bytes.begin(), static_cast<int>(bytes.size()));
}

void BeatGrid::roll(const PlaySnapshot& play, const BeatMap& map, std::int64_t from)
{
    next_ = FirstStepFrom(play, map, from);
    last_.reset();
    lastFrame_.reset();
    notBefore_ = 0;
}

void BeatGrid::jump(const PlaySnapshot& play, const BeatMap& map, std::int64_t from)
{
    next_ = FirstStepFrom(play, map, from);
    if (last_ && next_ == *last_)
        ++next_;
    last_.reset();
}

void BeatGrid::change(const PlaySnapshot& play, const BeatMap& map, Change change, std::int64_t from, double slack)
{
    if (change == Change::Pace && last_) {
        // As steps are placed ahead of `from`, the new map puts at most the one step before it.
        next_ = std::max(*last_ + 1, FirstStepFrom(play, map, from) - 1);
        notBefore_ = from;
    } else if (lastFrame_) {
        const double framesPerStep = map.framesPerBeat / play.stepsPerBeat;
        next_ = FirstStepFrom(play, map, std::max(from, *lastFrame_ + FrameOf(framesPerStep - slack)));
    } else {
        next_ = FirstStepFrom(play, map, from);
    }
}

std::optional<PlacedStep> BeatGrid::takeStepBefore(const PlaySnapshot& play, const BeatMap& map, std::int64_t end)
{
    for (std::int64_t due = FrameOfStep(play, map, next_); due < end; due = FrameOfStep(play, map, next_)) {
        const std::int64_t at = std::max(due, notBefore_);
        if (lastFrame_ && at <= *lastFrame_) {
            next_ = std::max(next_ + 1, FirstStepFrom(play, map, *lastFrame_ + 1));
            continue;
        }
        last_ = next_++;
        lastFrame_ = at;
        return PlacedStep{.index = *last_, .frame = at, .framesPerStep = map.framesPerBeat / play.stepsPerBeat};
    }
    return std::nullopt;
}
