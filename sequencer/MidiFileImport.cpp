#include "MidiFileImport.h"

#include "GeneralMidiDrums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Places are counted in 64ths of a tick, so that every bar of a time signature down to a 64th note is
// a whole number of them.
constexpr int kFinePerTick = 64;
constexpr int kStepsPerQuarter = 4;
constexpr int kDrumChannel = 9; // channel 10, counted from 0
constexpr int kMaxDenominatorPower = 6;
// No song holds more passes than this; bars past it could never be played.
constexpr std::size_t kMostPieces = std::size_t{kMaxSongRows} * kMaxRepeats + 1;

// A pattern's worth of a bar: the whole bar, or 16 steps of a longer one, or what is left of it.
struct Piece {
    std::int64_t start = 0; // fine ticks
    int steps = 1;
    int bar = 0; // from 0
};

struct Hit {
    std::size_t piece = 0;
    int track = 0; // from 0
    int step = 0;
    StepValues values;
};

struct Cell {
    std::size_t piece = 0;
    int step = 0;
    double offset = 0; // from the step, in steps
    bool operator==(const Cell& other) const { return piece == other.piece && step == other.step; }
};

std::int64_t Fine(std::uint64_t tick)
{
    return static_cast<std::int64_t>(tick) * kFinePerTick;
}

// The bars of the file from its start, each cut into pieces, up to (and past) `needed`: a bar begins
// where the one before ends, or where a new time signature begins within it.
std::vector<Piece> PiecesOf(const MidiFileEvents& events, std::int64_t stepLength, std::int64_t needed)
{
    std::vector<MidiTimeSignature> meters;
    std::copy_if(events.timeSignatures.begin(), events.timeSignatures.end(), std::back_inserter(meters),
                 [](const MidiTimeSignature& meter) {
                     // A bar shorter than a step has no pattern to be: such a meter is passed over.
                     return meter.denominatorPower <= kMaxDenominatorPower &&
                            meter.numerator * kStepsPerQuarter * 4 >= 1 << meter.denominatorPower;
                 });
    MidiTimeSignature meter; // 4/4 until the file says otherwise
    std::size_t nextMeter = 0;
    std::vector<Piece> pieces;
    const std::int64_t longestPiece = kStepsPerRow * stepLength;
    for (std::int64_t start = 0; start <= needed && pieces.size() < kMostPieces;) {
        for (; nextMeter < meters.size() && Fine(meters[nextMeter].tick) <= start; ++nextMeter)
            meter = meters[nextMeter];
        std::int64_t end = start + (std::int64_t{meter.numerator} * events.ticksPerQuarter * kFinePerTick * 4 >>
                                    meter.denominatorPower);
        if (nextMeter < meters.size())
            end = std::min(end, Fine(meters[nextMeter].tick));
        const int bar = pieces.empty() ? 0 : pieces.back().bar + 1;
        for (std::int64_t from = start; from < end && pieces.size() < kMostPieces; from += longestPiece) {
            const std::int64_t length = std::min(longestPiece, end - from);
            const auto steps = static_cast<int>((length + stepLength / 2) / stepLength);
            if (steps == 0 && !pieces.empty())
                continue; // less than half a step: its notes fall to the steps on either side
            pieces.push_back({.start = from, .steps = std::max(steps, 1), .bar = bar});
        }
        start = end;
    }
    return pieces;
}

// The step a place falls on: the nearest, in the piece it lies in or the next when it is nearer that
// one's start; none past the last piece.
std::optional<Cell> CellOf(const std::vector<Piece>& pieces, std::int64_t stepLength, std::int64_t place)
{
    auto after = std::upper_bound(pieces.begin(), pieces.end(), place, [](std::int64_t at, const Piece& piece) { return at < piece.start; });
    if (after == pieces.begin())
        return std::nullopt;
    auto piece = static_cast<std::size_t>(after - pieces.begin() - 1);
    double steps = static_cast<double>(place - pieces[piece].start) / static_cast<double>(stepLength);
    auto step = static_cast<int>(std::floor(steps + 0.5));
    if (step >= pieces[piece].steps) {
        if (piece + 1 == pieces.size())
            return std::nullopt;
        ++piece;
        steps = static_cast<double>(place - pieces[piece].start) / static_cast<double>(stepLength);
        step = static_cast<int>(std::floor(steps + 0.5));
    }
    step = std::clamp(step, 0, pieces[piece].steps - 1);
    return Cell{.piece = piece, .step = step, .offset = steps - step};
}

// Whether the `count` notes from `first` are spaced as a roll of `count` hits over a step is.
bool IsRoll(const std::vector<std::int64_t>& places, std::size_t first, int count, std::int64_t stepLength)
{
    const double gap = static_cast<double>(stepLength) / count;
    const double tolerance = std::max(0.02 * static_cast<double>(stepLength), static_cast<double>(kFinePerTick));
    for (std::size_t i = first + 1; i < first + static_cast<std::size_t>(count); ++i) {
        if (std::abs(static_cast<double>(places[i] - places[i - 1]) - gap) > tolerance)
            return false;
    }
    return true;
}

std::string Counted(std::size_t count, const std::string& one, const std::string& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

BeatTrack TrackOfNote(int note)
{
    BeatTrack track{.midiNote = note};
    switch (note) {
    case 35:
    case 36:
        track.file = kDefaultSoundFiles[0];
        break;
    case 38:
    case 40:
        track.file = kDefaultSoundFiles[1];
        break;
    case 42:
    case 44:
        track.file = kDefaultSoundFiles[2];
        break;
    case 46:
        track.file = kDefaultSoundFiles[3];
        break;
    default: {
        const std::string_view name = GeneralMidiDrumName(note);
        track.name = name.empty() ? "Note " + std::to_string(note) : std::string(name);
    }
    }
    return track;
}

} // namespace

std::variant<MidiImport, std::string> ImportMidi(const MidiFileEvents& events)
{
    if (events.ticksPerQuarter <= 0)
        return std::string("its timing is 0 ticks a quarter note");
    const bool hasDrumChannel = std::any_of(events.notes.begin(), events.notes.end(),
                                            [](const MidiNoteOn& note) { return note.channel == kDrumChannel; });
    std::vector<int> numbers;
    std::size_t otherChannels = 0;
    for (const MidiNoteOn& note : events.notes) {
        if (hasDrumChannel && note.channel != kDrumChannel)
            ++otherChannels;
        else
            numbers.push_back(note.note);
    }
    if (numbers.empty())
        return std::string("it holds no notes to import");
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    const std::size_t numbersLeftOut = numbers.size() > kMaxTracks ? numbers.size() - kMaxTracks : 0;
    numbers.resize(numbers.size() - numbersLeftOut);

    // Each kept note's place, by track, in the file's order.
    std::vector<std::vector<std::int64_t>> places(numbers.size());
    std::vector<std::vector<std::uint8_t>> velocities(numbers.size());
    std::size_t notesOfTracksLeftOut = 0;
    std::int64_t lastNote = 0;
    for (const MidiNoteOn& note : events.notes) {
        if (hasDrumChannel && note.channel != kDrumChannel)
            continue;
        const auto found = std::lower_bound(numbers.begin(), numbers.end(), note.note);
        if (found == numbers.end() || *found != note.note) {
            ++notesOfTracksLeftOut;
            continue;
        }
        const auto track = static_cast<std::size_t>(found - numbers.begin());
        places[track].push_back(Fine(note.tick));
        velocities[track].push_back(note.velocity);
        lastNote = std::max(lastNote, Fine(note.tick));
    }

    const std::int64_t stepLength = std::int64_t{events.ticksPerQuarter} * kFinePerTick / kStepsPerQuarter;
    // Every bar up to the file's end, and the one a last note may round into.
    const std::vector<Piece> pieces =
        PiecesOf(events, stepLength, std::max(Fine(events.endTick) - 1, lastNote + stepLength / 2));

    std::vector<Hit> hits;
    std::vector<std::size_t> takenInPiece(pieces.size());
    for (std::size_t track = 0; track < numbers.size(); ++track) {
        const std::vector<std::int64_t>& at = places[track];
        std::optional<Cell> last;
        for (std::size_t i = 0; i < at.size();) {
            std::size_t withinStep = i + 1;
            while (withinStep < at.size() && at[withinStep] < at[i] + stepLength)
                ++withinStep;
            int hitsOfRoll = std::min<int>(kMaxRatchet, static_cast<int>(withinStep - i));
            while (hitsOfRoll > 1 && !IsRoll(at, i, hitsOfRoll, stepLength))
                --hitsOfRoll;
            const std::optional<Cell> cell = CellOf(pieces, stepLength, at[i]);
            if (!cell)
                break; // past the last bar kept, as every later note is
            if (last && *cell == *last) {
                takenInPiece[cell->piece] += static_cast<std::size_t>(hitsOfRoll);
            } else {
                hits.push_back({.piece = cell->piece,
                                .track = static_cast<int>(track),
                                .step = cell->step,
                                .values = {.velocity = velocities[track][i],
                                           .nudge = static_cast<std::int8_t>(std::clamp<long>(std::lround(cell->offset * 100), -kMaxNudge, kMaxNudge)),
                                           .ratchet = static_cast<std::uint8_t>(hitsOfRoll)}});
                last = cell;
            }
            i += static_cast<std::size_t>(hitsOfRoll);
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.piece < b.piece; });

    MidiImport import;
    Beat& beat = import.beat;
    beat.tempo = kDefaultTempo;
    const auto tempo = std::find_if(events.tempos.begin(), events.tempos.end(), [](const MidiTempo& tempo) { return tempo.microsecondsPerQuarter > 0; });
    if (tempo != events.tempos.end())
        beat.tempo = static_cast<std::int32_t>(std::max(1L, std::lround(60e6 / tempo->microsecondsPerQuarter)));
    beat.resolution = kDefaultResolution; // 1/16
    beat.tracks.clear();
    std::transform(numbers.begin(), numbers.end(), std::back_inserter(beat.tracks), TrackOfNote);
    beat.patterns.clear();

    // A bar goes in whole or not at all: where one of its pieces finds no room, the beat is as it was
    // before the bar.
    std::size_t patternsBeforeBar = 0;
    std::vector<SongEntry> songBeforeBar;
    std::size_t taken = 0;
    std::size_t takenBeforeBar = 0;
    std::string cut;
    std::size_t nextHit = 0;
    PatternCells cells{.tracks = std::vector<TrackSteps>(numbers.size())};
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const Piece& piece = pieces[index];
        if (index == 0 || pieces[index - 1].bar != piece.bar) {
            patternsBeforeBar = beat.patterns.size();
            songBeforeBar = beat.song;
            takenBeforeBar = taken;
        }
        // One bar's cells, made afresh in place: a long file's thousands of bars allocate nothing each.
        cells.length = piece.steps;
        std::fill(cells.tracks.begin(), cells.tracks.end(), TrackSteps{});
        for (; nextHit < hits.size() && hits[nextHit].piece == index; ++nextHit) {
            TrackSteps& row = cells.tracks[static_cast<std::size_t>(hits[nextHit].track)];
            row.steps[static_cast<std::size_t>(hits[nextHit].step)] = true;
            row.values[static_cast<std::size_t>(hits[nextHit].step)] = hits[nextHit].values;
        }
        taken += takenInPiece[index];
        const auto same = std::find(beat.patterns.begin(), beat.patterns.end(), cells);
        const bool newPattern = same == beat.patterns.end();
        const int pattern = static_cast<int>(same - beat.patterns.begin());
        const bool repeats = !beat.song.empty() && beat.song.back().pattern == pattern && beat.song.back().repeats < kMaxRepeats;
        if (newPattern && PatternCount(beat) == kMaxPatterns)
            cut = "a beat holds at most " + std::to_string(kMaxPatterns) + " different patterns";
        else if (!repeats && beat.song.size() == kMaxSongRows)
            cut = "a song holds at most " + std::to_string(kMaxSongRows) + " rows";
        if (!cut.empty()) {
            if (patternsBeforeBar > 0) {
                beat.patterns.resize(patternsBeforeBar);
                beat.song = songBeforeBar;
                taken = takenBeforeBar;
                cut = "Bars " + std::to_string(piece.bar + 1) + " and after were left out: " + cut + ".";
            } else {
                cut = "Bar 1 came in only in part: " + cut + ".";
            }
            break;
        }
        if (newPattern)
            beat.patterns.push_back(cells);
        if (repeats)
            ++beat.song.back().repeats;
        else
            beat.song.push_back({.pattern = pattern});
    }

    std::vector<std::string> sentences;
    if (otherChannels > 0)
        sentences.push_back(Counted(otherChannels, "note", "notes") + " on channels other than 10 " +
                            (otherChannels == 1 ? "was" : "were") + " left out: drums are on channel 10.");
    if (numbersLeftOut > 0)
        sentences.push_back(Counted(notesOfTracksLeftOut, "note", "notes") + " of the " +
                            Counted(numbersLeftOut, "note number", "note numbers") + " above " + std::to_string(numbers.back()) + " " +
                            (notesOfTracksLeftOut == 1 ? "was" : "were") + " left out: a beat holds at most " +
                            std::to_string(kMaxTracks) + " tracks.");
    if (taken > 0)
        sentences.push_back(taken == 1 ? std::string("1 note was left out: it fell on a step that a note of its number already held.")
                                       : std::to_string(taken) + " notes were left out: each fell on a step that a note of its number already held.");
    if (!cut.empty())
        sentences.push_back(cut);
    for (const std::string& sentence : sentences)
        import.notice += (import.notice.empty() ? "" : " ") + sentence;
    return import;
}

std::variant<MidiImport, std::string> ImportMidiFile(const std::filesystem::path& file)
{
    auto read = ReadMidiFile(file);
    if (auto* reason = std::get_if<std::string>(&read))
        return std::move(*reason);
    return ImportMidi(std::get<MidiFileEvents>(read));
}
