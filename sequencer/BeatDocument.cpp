/*
 * Applies the windows' edits to a beat in place and turns typed text, sound files and kit
 * instruments into its fields. Tracks count from 1, steps and patterns from 0, so track edits test
 * the range and then index with track - 1. Tempo and length are kept twice, as typed text and as
 * the number read from it. Tracks and pattern rows are matched by index, so adding or removing a
 * track changes the patterns along with it. Kit sounds arrive one instrument at a time or as a
 * whole kit matched by MIDI note; both ways go through TakeInstrument, which leaves the choke
 * group to its caller.
 */
#include "BeatDocument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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
    // 2147483649 lies outside the 32-bit range with either sign, so ReadWholeNumber's clamp lands
    // on the exact limit: "-99999999999" is held at -2147483649 and becomes -2147483648. Held at
    // the 32-bit maximum instead, it would come out one too high.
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

// Both this and ShownPattern use at(), so a shown index with no pattern behind it throws
// std::out_of_range rather than touching other memory.
PatternCells& Shown(BeatDocument& document)
{
    return document.beat.patterns.at(static_cast<std::size_t>(document.shown));
}

} // namespace

// The cut counts blanks and the sign too: "1234567890" gives 123456789, and with a blank in front
// 12345678. Nine digits stay below the 32-bit limit, so the cast loses nothing.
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
    // Indexes the default files by track, so a default Beat must not have more tracks than that
    // table has entries.
    for (std::size_t track = 0; track < document.beat.tracks.size(); ++track)
        document.beat.tracks[track].file = kDefaultSoundFiles[track];
    document.beat.patterns[0].tracks[0].steps[0] = true;
    return document;
}

// The beat needs at least one pattern, or at(0) throws. Both shown and chosen keep their default
// of 0, which is why the length text comes from the first pattern.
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

// The text is stored just as typed, so a half-typed or empty box stays as it is while the beat
// gets the number read so far, 0 for no digits.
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
    if (!IsTrack(document, track))
        return;
    // A track plays either a file or a kit instrument, so setting one clears the other. The
    // track's name, mix and MIDI note stay.
    BeatTrack& changed = document.beat.tracks[static_cast<std::size_t>(track - 1)];
    changed.file = file;
    changed.kit.clear();
    changed.instrument.clear();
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

// The mix goes in as given; the choke group is held to its range later, when SnapshotOf builds
// what plays.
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
    // Steps upward from the default note, going from kMaxMidiNote round to 0, until no track has
    // the note. The bound allows one try for each note, so with all of them taken the search ends
    // back on the default note instead of running forever.
    int note = DefaultMidiNote(track);
    for (int tried = 0; tried <= kMaxMidiNote && taken(note); ++tried)
        note = note == kMaxMidiNote ? 0 : note + 1;
    beat.tracks.push_back({.midiNote = note});
    // Gives the new track an empty row in each pattern; the edits index these rows after checking
    // only the beat's track count.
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
    // The same index goes from each pattern, so the later tracks keep their own steps as they move
    // down one: after track 2 is removed, the old track 3 is track 2 in both lists. A pattern with
    // too few rows has nothing to erase.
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
    // Cleared before TrackName is asked, so the answer does not come from the old name. A name
    // equal to that answer is not stored, and the track goes on following its sound's name.
    renamed.name.clear();
    if (name != TrackName(document.beat, track))
        renamed.name = name;
}

void SetTrackLength(BeatDocument& document, int track, int length)
{
    if (!IsTrack(document, track))
        return;
    PatternCells& shown = Shown(document);
    // A length equal to the pattern's is stored as 0. In a pattern of 16, 12 is kept as 12, but 16
    // becomes 0, so the track follows if the pattern is later set to 8.
    shown.tracks[static_cast<std::size_t>(track - 1)].length =
        length >= 1 && length <= kStepsPerRow && length != shown.length ? length : 0;
}

void ShowPattern(BeatDocument& document, int index)
{
    if (index < 0 || index >= PatternCount(document.beat))
        return;
    // The text must be refilled after shown changes, since Shown reads the new index. What is
    // chosen to play is left alone.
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
    // With three patterns, target 3 appends and 0 to 2 overwrite, the shown one excepted. The last
    // test refuses the append when the beat is already full.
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
    // Starts from fresh cells, so step values and the tracks' own lengths return to their defaults
    // along with the steps and accents.
    PatternCells cleared{.length = Shown(document).length};
    cleared.tracks.resize(document.beat.tracks.size());
    Shown(document) = cleared;
}

std::string KitReference(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& searchFolders)
{
    namespace fs = std::filesystem;
    const fs::path whole = fs::absolute(folder).lexically_normal();
    // A path ending in a separator has no file name; its parent is the same folder without the
    // separator, so "kits/house/" still gives the name "house".
    const fs::path own = whole.has_filename() ? whole : whole.parent_path();
    const std::string name = own.filename().string();
    std::error_code error;
    std::vector<fs::path> searched;
    for (const fs::path& place : searchFolders) {
        // An empty place joined with the name would be a relative path and would search the
        // working folder.
        if (!place.empty())
            searched.push_back(place);
    }
    // Looked up by name alone, not beside any pattern file: the first kit of that name the search finds.
    for (const fs::path& place : searched) {
        // The first hit settles it even when it is another folder: a later search by name would
        // stop there too, so this kit then needs its full path. If the comparison fails,
        // equivalent gives false and the full path is used as well.
        if (fs::is_regular_file(place / name / kKitFileName, error))
            return fs::equivalent(place / name, own, error) ? name : own.string();
    }
    return own.string();
}

TrackMix MixOfInstrument(const KitInstrument& instrument)
{
    TrackMix mix;
    // The volume, a linear factor, in decibels to a tenth, within the Mixer's range; none is off.
    if (instrument.volume > 0)
        mix.levelDb = std::clamp(std::round(200 * std::log10(instrument.volume)) / 10, kMinLevelDb, kMaxLevelDb);
    else
        mix.levelDb = std::nullopt;
    mix.pan = static_cast<int>(std::lround(std::clamp(instrument.pan, -1.0, 1.0) * kMaxPan));
    return mix;
}

namespace {

// The track takes the instrument and its facts, all but the choke group.
void TakeInstrument(BeatTrack& track, const std::string& kitReference, const KitInstrument& instrument)
{
    track.file.clear();
    track.kit = kitReference;
    track.instrument = instrument.name;
    track.name.clear();
    track.midiNote = std::clamp(instrument.midiOutNote, 0, kMaxMidiNote);
    // Only level and pan are copied; assigning the whole mix would reset the track's other mix
    // settings.
    const TrackMix given = MixOfInstrument(instrument);
    track.mix.levelDb = given.levelDb;
    track.mix.pan = given.pan;
}

} // namespace

void SetTrackInstrument(BeatDocument& document, int track, const DrumKit& kit, const std::string& kitReference,
                        const KitInstrument& instrument)
{
    if (!IsTrack(document, track))
        return;
    std::vector<BeatTrack>& tracks = document.beat.tracks;
    BeatTrack& chosen = tracks[static_cast<std::size_t>(track - 1)];
    TakeInstrument(chosen, kitReference, instrument);
    // Reset first, so an instrument without a group, or one for which no group is free, ends with
    // no choke.
    chosen.mix.choke = 0;
    if (instrument.muteGroup < 0)
        return;
    std::vector<int> used;
    for (const BeatTrack& other : tracks) {
        if (&other == &chosen || other.mix.choke == 0)
            continue;
        // Mute group numbers mean something only within one kit, so tracks with another reference
        // are not compared; their choke groups merely count as used. If a track of this kit in the
        // same mute group has choke 2, this track takes 2; with no such track and 1 and 2 in use,
        // it takes 3.
        const KitInstrument* played = other.kit == kitReference ? FindInstrument(kit, other.instrument) : nullptr;
        if (played != nullptr && played->muteGroup == instrument.muteGroup) {
            chosen.mix.choke = other.mix.choke; // the kit's group is already a choke group here
            return;
        }
        used.push_back(other.mix.choke);
    }
    for (int group = 1; group <= kMaxChokeGroup; ++group) {
        if (std::find(used.begin(), used.end(), group) == used.end()) {
            chosen.mix.choke = group;
            return;
        }
    }
}

// Works in three passes: match the present tracks, add tracks for the instruments left, then
// assign sounds and chokes. For kit notes 36, 38, 38, 42 and track notes 36, 38, 50, takes becomes
// 0, 1, -1, 2, 3 if there is room: the second 38 gets a track of its own and track 3 keeps its
// sound.
KitUse UseKit(BeatDocument& document, const DrumKit& kit, const std::string& kitReference)
{
    KitUse use;
    std::vector<BeatTrack>& tracks = document.beat.tracks;
    const std::size_t count = kit.instruments.size();
    std::vector<bool> taken(count, false);
    // The instrument (an index into the kit) each track takes; -1: it keeps its sound.
    const std::size_t original = tracks.size();
    std::vector<int> takes(original, -1);
    for (std::size_t track = 0; track < original; ++track) {
        for (std::size_t i = 0; i < count; ++i) {
            // Tracks sharing a note all take the same instrument, and each of them counts in
            // tracksTaken.
            if (kit.instruments[i].midiOutNote == tracks[track].midiNote) {
                takes[track] = static_cast<int>(i);
                taken[i] = true;
                use.tracksTaken += 1;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (taken[i])
            continue;
        if (!AddTrack(document)) {
            use.leftOut += 1;
            continue;
        }
        // AddTrack appends, so pushing here keeps takes in step with tracks. The note it picked is
        // replaced by the instrument's in the last pass.
        takes.push_back(static_cast<int>(i));
        use.tracksAdded += 1;
    }
    std::vector<int> kept;
    for (std::size_t track = 0; track < tracks.size(); ++track) {
        // Collected before any track is changed: the chokes of tracks about to take an instrument
        // are overwritten below, so only those of the other tracks need keeping clear.
        if (takes[track] < 0 && tracks[track].mix.choke != 0)
            kept.push_back(tracks[track].mix.choke);
    }
    const std::vector<int> groups = KitChokeGroups(kit, kept);
    for (std::size_t track = 0; track < tracks.size(); ++track) {
        if (takes[track] < 0)
            continue;
        // Both the kit's instruments and groups are indexed by instrument, not by track.
        const auto i = static_cast<std::size_t>(takes[track]);
        TakeInstrument(tracks[track], kitReference, kit.instruments[i]);
        tracks[track].mix.choke = groups[i];
    }
    return use;
}
