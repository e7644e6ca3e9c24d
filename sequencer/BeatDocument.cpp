#include "BeatDocument.h"

#include <algorithm>
#include <limits>

namespace {

std::int64_t ReadDigits(std::string_view text)
{
    std::size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    constexpr std::int64_t kBeyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), kBeyond); // held, so it can never overflow
    return negative ? -value : value;
}

bool IsTrack(const BeatDocument& document, int track)
{
    return track >= 1 && track <= TrackCount(document.beat);
}

bool IsCell(const BeatDocument& document, int track, int step)
{
    return IsTrack(document, track) && step >= 0 && step < kStepsPerRow;
}

PatternCells& Shown(BeatDocument& document)
{
    return document.beat.patterns.at(static_cast<std::size_t>(document.shown));
}

} // namespace

std::int32_t ReadNumber(std::string_view text)
{
    return static_cast<std::int32_t>(ReadDigits(text.substr(0, 9))); // nine characters hold nine digits
}

std::int32_t ReadWholeNumber(std::string_view text)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ReadDigits(text), std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

BeatDocument NewDocument()
{
    BeatDocument document;
    for (std::size_t track = 0; track < document.beat.tracks.size(); ++track)
        document.beat.tracks[track].file = kDefaultSoundFiles[track];
    document.beat.patterns[0].tracks[0].steps[0] = true;
    return document;
}

BeatDocument DocumentOf(const Beat& beat)
{
    BeatDocument document{.beat = beat, .tempo = std::to_string(beat.tempo)};
    document.length = std::to_string(beat.patterns.at(0).length);
    document.playSong = !beat.song.empty();
    return document;
}

const PatternCells& ShownPattern(const BeatDocument& document)
{
    return document.beat.patterns.at(static_cast<std::size_t>(document.shown));
}

void SetTempoText(BeatDocument& document, const std::string& text)
{
    document.tempo = text;
    document.beat.tempo = ReadWholeNumber(text);
}

void SetLengthText(BeatDocument& document, const std::string& text)
{
    document.length = text;
    Shown(document).length = ReadWholeNumber(text);
}

void SetResolution(BeatDocument& document, int resolution)
{
    document.beat.resolution = resolution;
}

void SetTrackFile(BeatDocument& document, int track, const std::string& file)
{
    if (IsTrack(document, track))
        document.beat.tracks[static_cast<std::size_t>(track - 1)].file = file;
}

void SetCell(BeatDocument& document, int track, int step, bool checked)
{
    if (IsCell(document, track, step))
        Shown(document).tracks[static_cast<std::size_t>(track - 1)].steps[static_cast<std::size_t>(step)] = checked;
}

void SetStepValues(BeatDocument& document, int track, int step, const StepValues& values)
{
    if (IsCell(document, track, step))
        Shown(document).tracks[static_cast<std::size_t>(track - 1)].values[static_cast<std::size_t>(step)] = values;
}

void SetTrackMix(BeatDocument& document, int track, const TrackMix& mix)
{
    if (IsTrack(document, track))
        document.beat.tracks[static_cast<std::size_t>(track - 1)].mix = mix;
}

void SetMidiNote(BeatDocument& document, int track, int note)
{
    if (IsTrack(document, track))
        document.beat.tracks[static_cast<std::size_t>(track - 1)].midiNote = std::clamp(note, 0, kMaxMidiNote);
}

void SetAccent(BeatDocument& document, int step, bool accented)
{
    if (step >= 0 && step < kStepsPerRow)
        Shown(document).accent[static_cast<std::size_t>(step)] = accented;
}

void SetHumanize(BeatDocument& document, const Humanize& humanize)
{
    document.beat.humanize = {.timingMs = std::clamp(humanize.timingMs, 0, kMaxHumanizeMs),
                              .velocityPercent = std::clamp(humanize.velocityPercent, 0, kMaxHumanizeVelocity)};
}

bool AddTrack(BeatDocument& document)
{
    Beat& beat = document.beat;
    if (TrackCount(beat) >= kMaxTracks)
        return false;
    const int track = TrackCount(beat) + 1;
    auto taken = [&](int note) {
        return std::any_of(beat.tracks.begin(), beat.tracks.end(), [&](const BeatTrack& other) { return other.midiNote == note; });
    };
    int note = DefaultMidiNote(track);
    for (int tried = 0; tried <= kMaxMidiNote && taken(note); ++tried)
        note = note == kMaxMidiNote ? 0 : note + 1;
    beat.tracks.push_back({.midiNote = note});
    for (PatternCells& pattern : beat.patterns)
        pattern.tracks.resize(beat.tracks.size());
    return true;
}

bool RemoveTrack(BeatDocument& document, int track)
{
    Beat& beat = document.beat;
    if (!IsTrack(document, track) || TrackCount(beat) <= 1)
        return false;
    const auto index = static_cast<std::ptrdiff_t>(track - 1);
    beat.tracks.erase(beat.tracks.begin() + index);
    for (PatternCells& pattern : beat.patterns) {
        if (index < static_cast<std::ptrdiff_t>(pattern.tracks.size()))
            pattern.tracks.erase(pattern.tracks.begin() + index);
    }
    return true;
}

void RenameTrack(BeatDocument& document, int track, const std::string& name)
{
    if (!IsTrack(document, track))
        return;
    BeatTrack& renamed = document.beat.tracks[static_cast<std::size_t>(track - 1)];
    renamed.name.clear();
    if (name != TrackName(document.beat, track))
        renamed.name = name;
}

void SetTrackLength(BeatDocument& document, int track, int length)
{
    if (!IsTrack(document, track))
        return;
    PatternCells& shown = Shown(document);
    shown.tracks[static_cast<std::size_t>(track - 1)].length =
        length >= 1 && length <= kStepsPerRow && length != shown.length ? length : 0;
}

void ShowPattern(BeatDocument& document, int index)
{
    if (index < 0 || index >= PatternCount(document.beat))
        return;
    document.shown = index;
    document.length = std::to_string(Shown(document).length);
}

bool AddPattern(BeatDocument& document)
{
    if (PatternCount(document.beat) >= kMaxPatterns)
        return false;
    PatternCells added{.length = document.beat.patterns.back().length};
    added.tracks.resize(document.beat.tracks.size());
    document.beat.patterns.push_back(added);
    return true;
}

bool CopyShownPattern(BeatDocument& document, int target)
{
    const int count = PatternCount(document.beat);
    if (target == document.shown || target < 0 || target > count || target >= kMaxPatterns)
        return false;
    const PatternCells copied = Shown(document);
    if (target == count)
        document.beat.patterns.push_back(copied);
    else
        document.beat.patterns[static_cast<std::size_t>(target)] = copied;
    return true;
}

void ClearShownPattern(BeatDocument& document)
{
    PatternCells cleared{.length = Shown(document).length};
    cleared.tracks.resize(document.beat.tracks.size());
    Shown(document) = cleared;
}
