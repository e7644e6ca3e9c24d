/*
 * Answers questions about a beat and makes default tracks and single-pattern copies, keeping no
 * state of its own. Tracks count from 1 here while vectors count from 0, so lookups by track check
 * the range before subtracting 1. TrackSounds relies on TrackLength to know how far a row reaches,
 * and the two condition functions convert between a step's condition and its text.
 */
#include "Beat.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

std::vector<BeatTrack> DefaultTracks()
{
    std::vector<BeatTrack> tracks(kTrackCount);
    for (std::size_t track = 0; track < tracks.size(); ++track)
        tracks[track].midiNote = kDefaultMidiNotes[track];
    return tracks;
}

int DefaultMidiNote(int track)
{
    if (track >= 1 && track <= kTrackCount)
        return kDefaultMidiNotes[static_cast<std::size_t>(track - 1)];
    // Track 5 gets note 40; the clamp keeps the result a valid note for any later or negative
    // number.
    return std::clamp(35 + track, 0, kMaxMidiNote);
}

std::string TrackName(const Beat& beat, int track)
{
    if (track < 1 || track > TrackCount(beat))
        return {};
    const BeatTrack& shown = beat.tracks[static_cast<std::size_t>(track - 1)];
    if (!shown.name.empty())
        return shown.name;
    if (PlaysKit(shown))
        return shown.instrument;
    return std::filesystem::path(shown.file).stem().string();
}

bool WaitsForASound(const Beat& beat, int track)
{
    if (track < 1 || track > TrackCount(beat))
        return false;
    const BeatTrack& waiting = beat.tracks[static_cast<std::size_t>(track - 1)];
    return !HasSound(waiting) && (track > kTrackCount || !waiting.name.empty());
}

std::int32_t TrackLength(const PatternCells& pattern, int track)
{
    // A length of 0, or one outside 1 to kStepsPerRow, falls back to the pattern's, which is
    // returned unchecked and may be zero or negative.
    if (track >= 1 && track <= static_cast<int>(pattern.tracks.size())) {
        const int own = pattern.tracks[static_cast<std::size_t>(track - 1)].length;
        if (own >= 1 && own <= kStepsPerRow)
            return own;
    }
    return pattern.length;
}

Beat BeatAlone(const Beat& beat, int index)
{
    Beat alone = beat;
    // at() throws std::out_of_range on a bad index. The song must go too, since its rows number
    // patterns the copy no longer has.
    alone.patterns = {beat.patterns.at(static_cast<std::size_t>(index))};
    alone.song.clear();
    return alone;
}

bool TrackSounds(const Beat& beat, int track)
{
    auto sounds = [&](int index) {
        const PatternCells& cells = beat.patterns[static_cast<std::size_t>(index)];
        if (track < 1 || track > static_cast<int>(cells.tracks.size()))
            return false;
        // The shortest limit wins: pattern length 8 with an own length of 12 reaches 8 steps.
        // Widening before abs keeps the lowest 32-bit value from overflowing, and a length of 0
        // reaches no step.
        const auto reached = std::min<std::int64_t>({kStepsPerRow, std::abs(static_cast<std::int64_t>(cells.length)),
                                                     std::abs(static_cast<std::int64_t>(TrackLength(cells, track)))});
        const auto& steps = cells.tracks[static_cast<std::size_t>(track - 1)].steps;
        return std::any_of(steps.begin(), steps.begin() + reached, [](bool checked) { return checked; });
    };
    if (beat.song.empty())
        return sounds(0);
    return std::any_of(beat.song.begin(), beat.song.end(), [&](const SongEntry& row) {
        // Rows naming a pattern that doesn't exist are skipped before sounds indexes with them.
        return row.pattern >= 0 && row.pattern < PatternCount(beat) && sounds(row.pattern);
    });
}

std::optional<StepCondition> ConditionFromText(const std::string& text)
{
    using Kind = StepCondition::Kind;
    if (text.empty())
        return StepCondition{};
    if (text == "first")
        return StepCondition{.kind = Kind::First};
    if (text == "!first")
        return StepCondition{.kind = Kind::NotFirst};
    const char last = static_cast<char>('0' + kMaxConditionPasses);
    // "2:4" gives pass 2 of every 4; "3:2" is refused because the pass exceeds the cycle.
    if (text.size() == 3 && text[1] == ':' && text[0] >= '1' && text[0] <= last && text[2] >= '1' && text[2] <= last &&
        text[0] <= text[2])
        return StepCondition{.kind = Kind::Every, .pass = static_cast<std::uint8_t>(text[0] - '0'),
                             .every = static_cast<std::uint8_t>(text[2] - '0')};
    return std::nullopt;
}

std::string ConditionText(const StepCondition& condition)
{
    switch (condition.kind) {
    case StepCondition::Kind::Always:
        return {};
    case StepCondition::Kind::Every:
        return std::to_string(condition.pass) + ":" + std::to_string(condition.every);
    case StepCondition::Kind::First:
        return "first";
    case StepCondition::Kind::NotFirst:
        return "!first";
    }
    return {};
}
