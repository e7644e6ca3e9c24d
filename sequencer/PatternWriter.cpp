/*
 * Turns a beat into JSON text and puts it in place of a pattern file, giving it the lowest of four
 * format versions that can hold what the beat uses. WriteProblem comes first and returns a message
 * where the reader could not take the result; its range checks also make the later indexing into
 * tracks, patterns and resolutions valid. The Uses... helpers then settle the version, which
 * decides where the steps, lengths and accents go and whether the mix and the feel are written.
 * Values at their defaults are mostly left out, so a helper that tests for use and the code that
 * writes the key must agree on what the default is.
 */
#include "PatternFile.h"
#include "PatternFileFormat.h"
#include "SoundPaths.h"

#include "platform/FileNames.h"
#include "platform/FileReplacement.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace fs = std::filesystem;
using pattern_file::IsBareKitName;
using pattern_file::kFormatTag;
using pattern_file::kMaxKitNameBytes;
using pattern_file::kVersion3MaxChokeGroup;
using pattern_file::StepsText;

namespace {

bool AnyChecked(const std::array<bool, kStepsPerRow>& steps)
{
    return std::find(steps.begin(), steps.end(), true) != steps.end();
}

// The version 2 keys of the mix: level, pan, mute and solo.
bool MixUsed(const Beat& beat)
{
    return std::any_of(beat.tracks.begin(), beat.tracks.end(), [](const BeatTrack& track) {
        // Copies just the four version 2 fields and leaves the rest at their defaults, so a track
        // that differs only in choke or tune doesn't count here. Comparing the whole mix would
        // make such a beat write level, pan, mute and solo for nothing.
        const TrackMix version2{.levelDb = track.mix.levelDb, .pan = track.mix.pan, .mute = track.mix.mute, .solo = track.mix.solo};
        return version2 != TrackMix{};
    });
}

bool MidiNoteUsed(const Beat& beat, std::size_t track)
{
    // `track` counts from 0 while DefaultMidiNote takes the track's number from 1, hence the + 1.
    return beat.tracks[track].midiNote != DefaultMidiNote(static_cast<int>(track) + 1);
}

// A track's name as written: none where it is its sound's (its instrument's, or its file's stem).
std::string NameToWrite(const BeatTrack& track)
{
    // A track playing kick.wav and named "kick" gets no name key, and one named "Kick" does. An
    // empty name also comes out as none.
    const std::string sound = PlaysKit(track) ? track.instrument : fs::path(track.file).stem().string();
    return track.name == sound ? std::string() : track.name;
}

// A kit as written: a bare name as it is, for the reader to look up by name; a folder as a sound file's
// path is written, relative to the pattern's folder where it lies inside it.
std::string KitToWrite(const std::string& kit, const fs::path& folder, const fs::path& workingFolder)
{
    if (IsBareKitName(kit))
        return kit;
    fs::path path = fs::path(kit).lexically_normal();
    // A path ending in a separator has no filename, and normalizing keeps that separator:
    // "kits/rock/" becomes "kits/rock" here, so both spellings are written alike.
    if (!path.has_filename())
        path = path.parent_path();
    return SoundPathToWrite(path.string(), folder, workingFolder, {});
}

// A track's own length in a pattern as written: none (0) where it follows the pattern's.
int LengthToWrite(const PatternCells& cells, const TrackSteps& track)
{
    // 0 stands for "no key". In a pattern of 16 steps a track of 16 gives 0 and a track of 12
    // gives 12; UsesVersion4, WriteProblem and PatternsJson all rely on this meaning.
    return track.length == cells.length ? 0 : track.length;
}

// Version 3's keys of a track's sound: its choke group, tune and trim.
bool SoundKeysUsed(const Beat& beat)
{
    return std::any_of(beat.tracks.begin(), beat.tracks.end(), [](const BeatTrack& track) {
        return track.mix.choke != 0 || track.mix.tune != 0 || track.mix.startMs != 0 || track.mix.endMs.has_value();
    });
}

bool UsesVersion2(const Beat& beat)
{
    // The clock being on is the default, so turning it off is what counts as use, just as
    // WritePattern writes the key only when it is off.
    bool midi = !beat.midiClock;
    for (std::size_t track = 0; track < beat.tracks.size(); ++track)
        midi = midi || MidiNoteUsed(beat, track);
    // Looking at the first pattern is enough: a beat with more of them is version 3 at least, and
    // WritePattern doesn't ask this then.
    return beat.feel != Feel{} || AnyChecked(beat.patterns[0].accent) || midi || MixUsed(beat);
}

bool UsesStepValues(const PatternCells& cells)
{
    // Compares with the values of a fresh TrackSteps, whether or not a step is checked, so a
    // velocity set on an unchecked step is kept too.
    return std::any_of(cells.tracks.begin(), cells.tracks.end(),
                       [](const TrackSteps& track) { return track.values != TrackSteps{}.values; });
}

bool UsesVersion3(const Beat& beat)
{
    // Only the first pattern's step values need a look, since a second pattern already makes the
    // first test true.
    return PatternCount(beat) > 1 || !beat.song.empty() || SoundKeysUsed(beat) || UsesStepValues(beat.patterns[0]);
}

// Version 4: any other number of tracks, a track's own name or length, a kit's instrument, a humanize,
// or a choke group past version 3's.
bool UsesVersion4(const Beat& beat)
{
    const bool trackKeys = std::any_of(beat.tracks.begin(), beat.tracks.end(), [](const BeatTrack& track) {
        return !NameToWrite(track).empty() || PlaysKit(track) || track.mix.choke > kVersion3MaxChokeGroup;
    });
    const bool lengths = std::any_of(beat.patterns.begin(), beat.patterns.end(), [](const PatternCells& cells) {
        return std::any_of(cells.tracks.begin(), cells.tracks.end(),
                           [&](const TrackSteps& track) { return LengthToWrite(cells, track) != 0; });
    });
    return TrackCount(beat) != kTrackCount || trackKeys || lengths || beat.humanize != Humanize{};
}

bool UsesChances(const Beat& beat)
{
    for (const PatternCells& cells : beat.patterns) {
        for (const TrackSteps& track : cells.tracks) {
            // A chance of 100 needs no draw, so the seed is written only when some step in some
            // pattern is below it, 0 included.
            if (std::any_of(track.values.begin(), track.values.end(), [](const StepValues& step) { return step.probability < 100; }))
                return true;
        }
    }
    return false;
}

// A track's step values as written: each key only where one of its values differs from the default.
void WriteStepValues(const std::array<StepValues, kStepsPerRow>& values, QJsonObject& track)
{
    const StepValues plain;
    // Takes a pointer to one StepValues member, so the four numeric keys share the same rule. With
    // velocity 90 on the third step and 100 elsewhere, the list still holds all sixteen numbers,
    // 100, 100, 90, 100 and so on, because a value's place in the list is its step.
    auto numbers = [&](const char* key, auto field) {
        if (std::all_of(values.begin(), values.end(), [&](const StepValues& step) { return step.*field == plain.*field; }))
            return;
        QJsonArray list;
        for (const StepValues& step : values)
            list.append(static_cast<int>(step.*field));
        track.insert(key, list);
    };
    numbers("velocity", &StepValues::velocity);
    numbers("probability", &StepValues::probability);
    numbers("nudge", &StepValues::nudge);
    numbers("ratchet", &StepValues::ratchet);
    // Conditions are written as text rather than numbers, so they can't go through the lambda
    // above, but the rule is the same: all sixteen or no key.
    if (std::any_of(values.begin(), values.end(), [&](const StepValues& step) { return step.condition != plain.condition; })) {
        QJsonArray list;
        for (const StepValues& step : values)
            list.append(QString::fromStdString(ConditionText(step.condition)));
        track.insert("condition", list);
    }
}

// What a track's kit and instrument could not be read back with, in the reader's words (after the track's
// place); nothing when they can.
std::string KitProblem(const BeatTrack& track)
{
    if (!PlaysKit(track))
        return track.instrument.empty() ? std::string() : "\"instrument\" needs a \"kit\"";
    if (!track.file.empty())
        return "a track plays either a file or a kit's instrument, not both";
    if (track.instrument.empty())
        return "\"kit\" needs an \"instrument\"";
    // The limit is in bytes, not characters. It applies to the kit as the beat holds it;
    // WritePattern measures again once the path has been rewritten.
    if (track.kit.size() > kMaxKitNameBytes || track.kit.find('\0') != std::string::npos)
        return pattern_file::KitReason();
    if (track.instrument.size() > kMaxKitNameBytes)
        return pattern_file::InstrumentReason();
    return {};
}

// What a beat could not be read back with, in the reader's words; nothing when it can.
std::string WriteProblem(const Beat& beat)
{
    // The order of the checks matters: the pattern count must be known to be at least 1 before
    // UsesVersion3 reads the first pattern, and the track counts must match before a pattern's
    // tracks are indexed by the beat's.
    if (beat.resolution < 0 || beat.resolution >= kResolutionCount)
        return "no resolution is chosen";
    if (TrackCount(beat) < 1 || TrackCount(beat) > kMaxTracks)
        return "tracks must hold 1 to " + std::to_string(kMaxTracks) + " tracks";
    if (PatternCount(beat) < 1 || PatternCount(beat) > kMaxPatterns)
        return "patterns must hold 1 to " + std::to_string(kMaxPatterns) + " patterns";
    for (int index = 0; index < PatternCount(beat); ++index) {
        if (beat.patterns[static_cast<std::size_t>(index)].tracks.size() != beat.tracks.size())
            return "pattern " + std::to_string(index + 1) + ": tracks must hold " + std::to_string(TrackCount(beat)) +
                   ", as many as the top's tracks";
    }
    for (int track = 1; track <= TrackCount(beat); ++track) {
        const BeatTrack& written = beat.tracks[static_cast<std::size_t>(track - 1)];
        const std::string where = "track " + std::to_string(track) + ": ";
        // Tested for any version, as a negative group would not make UsesVersion4 true yet would
        // be written, being other than 0.
        if (written.mix.choke < 0 || written.mix.choke > kMaxChokeGroup)
            return where + "choke must be a whole number from 0 to " + std::to_string(kMaxChokeGroup);
        if (auto problem = KitProblem(written); !problem.empty())
            return where + problem;
    }
    if (beat.humanize.timingMs < 0 || beat.humanize.timingMs > kMaxHumanizeMs)
        return "humanize_ms must be a whole number from 0 to " + std::to_string(kMaxHumanizeMs);
    if (beat.humanize.velocityPercent < 0 || beat.humanize.velocityPercent > kMaxHumanizeVelocity)
        return "humanize_velocity must be a whole number from 0 to " + std::to_string(kMaxHumanizeVelocity);
    for (int index = 0; index < PatternCount(beat); ++index) {
        const PatternCells& cells = beat.patterns[static_cast<std::size_t>(index)];
        for (int track = 1; track <= TrackCount(beat); ++track) {
            const int length = LengthToWrite(cells, cells.tracks[static_cast<std::size_t>(track - 1)]);
            // Works on the length as it would be written, so 0 passes: it means that the track
            // follows its pattern and gets no key.
            if (length < 0 || length > kStepsPerRow)
                return "pattern " + std::to_string(index + 1) + ", track " + std::to_string(track) +
                       ": length must be a whole number from 1 to " + std::to_string(kStepsPerRow);
        }
    }
    // A version 1 or 2 beat ends here, with its pattern length not held to 1 to 16. It can't have
    // a song, since any song row makes it version 3.
    if (!UsesVersion3(beat) && !UsesVersion4(beat))
        return {};
    for (int index = 0; index < PatternCount(beat); ++index) {
        const std::int32_t length = beat.patterns[static_cast<std::size_t>(index)].length;
        if (length < 1 || length > kStepsPerRow)
            return "pattern " + std::to_string(index + 1) + ": length must be a whole number from 1 to " + std::to_string(kStepsPerRow);
    }
    if (beat.song.size() > static_cast<std::size_t>(kMaxSongRows))
        return "song must hold at most " + std::to_string(kMaxSongRows) + " rows";
    for (std::size_t row = 0; row < beat.song.size(); ++row) {
        const std::string where = "song row " + std::to_string(row + 1) + ": ";
        // Rows hold the pattern's index from 0, while the message and the file count from 1: with
        // 3 patterns, 0 to 2 are accepted and reported as 1 to 3.
        if (beat.song[row].pattern < 0 || beat.song[row].pattern >= PatternCount(beat))
            return where + "pattern must be from 1 to " + std::to_string(PatternCount(beat));
        if (beat.song[row].repeats < 1 || beat.song[row].repeats > kMaxRepeats)
            return where + "repeats must be from 1 to " + std::to_string(kMaxRepeats);
    }
    return {};
}

QJsonArray PatternsJson(const Beat& beat)
{
    // Each pattern carries its own length, steps and accent here, where versions 1 and 2 keep the
    // length and steps, and version 2 the accent, outside any pattern.
    QJsonArray patterns;
    for (const PatternCells& cells : beat.patterns) {
        QJsonArray tracks;
        for (const TrackSteps& track : cells.tracks) {
            QJsonObject written{{"steps", StepsText(track.steps)}};
            WriteStepValues(track.values, written);
            if (const int length = LengthToWrite(cells, track); length != 0)
                written.insert("length", length);
            tracks.append(written);
        }
        QJsonObject written{{"length", cells.length}, {"tracks", tracks}};
        if (AnyChecked(cells.accent))
            written.insert("accent", StepsText(cells.accent));
        patterns.append(written);
    }
    return patterns;
}

QJsonArray SongJson(const std::vector<SongEntry>& song)
{
    QJsonArray rows;
    for (const SongEntry& row : song)
        rows.append(QJsonObject{{"pattern", row.pattern + 1}, {"repeats", row.repeats}});
    return rows;
}

} // namespace

// Returns an empty string once the file is committed, and otherwise the reason it wasn't, from the
// beat's check, a kit's path or the file itself.
std::string WritePattern(const Beat& beat, const fs::path& file, const fs::path& workingFolder,
                         const std::vector<fs::path>& kitFolders)
{
    if (auto problem = WriteProblem(beat); !problem.empty())
        return problem;
    platform::FileReplacement output;
    if (!output.open(file))
        return output.error();
    // Taken from the destination that the opened output reports rather than from `file`, so
    // relative sound and kit paths are worked out against that folder.
    const fs::path folder = output.destination().parent_path();
    // Version 4 holds all that version 3 does, the same way.
    const bool version4 = UsesVersion4(beat);
    // Version 4 sets version3 as well, so `version3` below means "3 or later", while `version2`
    // means exactly 2. A beat whose only change is its swing is version 2; add a second pattern
    // and it becomes version 3, still with its swing written.
    const bool version3 = version4 || UsesVersion3(beat);
    const bool version2 = !version3 && UsesVersion2(beat);
    const PatternCells& first = beat.patterns[0];
    // In version 3 the mix and the feel are written as version 2 writes them, where they are used.
    const bool writesMix = version2 || (version3 && MixUsed(beat));
    const bool writesFeel = version2 || (version3 && beat.feel != Feel{});
    QJsonArray tracks;
    for (std::size_t index = 0; index < beat.tracks.size(); ++index) {
        const BeatTrack& track = beat.tracks[index];
        QJsonObject written;
        if (PlaysKit(track)) {
            const std::string kit = KitToWrite(track.kit, folder, workingFolder);
            // Named from the working folder, a kit's path may come out longer than the reader takes.
            if (kit.size() > kMaxKitNameBytes)
                return "track " + std::to_string(index + 1) + ": " + pattern_file::KitReason();
            written.insert("kit", QString::fromStdU16String(platform::EscapedName(kit)));
            written.insert("instrument", QString::fromStdString(track.instrument));
        } else {
            written.insert("file", QString::fromStdU16String(platform::EscapedName(SoundPathToWrite(track.file, folder, workingFolder, kitFolders))));
        }
        // From version 3 on the steps are written under the patterns instead. Indexing `first` by
        // the beat's track is valid because WriteProblem has matched the counts.
        if (!version3)
            written.insert("steps", StepsText(first.tracks[index].steps));
        if (const std::string name = NameToWrite(track); !name.empty())
            written.insert("name", QString::fromStdString(name));
        if (writesMix) {
            // The level is optional, and a track without one is written as null, which keeps it
            // apart from a level of 0 dB.
            written.insert("level_db", track.mix.levelDb ? QJsonValue(*track.mix.levelDb) : QJsonValue(QJsonValue::Null));
            written.insert("pan", track.mix.pan);
            written.insert("mute", track.mix.mute);
            written.insert("solo", track.mix.solo);
        }
        // The MIDI keys are written only where they differ from the defaults: a file that leaves MIDI
        // alone says nothing of it.
        if (MidiNoteUsed(beat, index))
            written.insert("midi_note", track.midiNote);
        // These keys need no version test: a value other than the default has already made the
        // beat version 3 or 4 through SoundKeysUsed or UsesVersion4.
        if (track.mix.choke != 0)
            written.insert("choke", track.mix.choke);
        if (track.mix.tune != 0)
            written.insert("tune", track.mix.tune);
        if (track.mix.startMs != 0)
            written.insert("start_ms", track.mix.startMs);
        // Tests for presence rather than for 0, so an end of 0 ms is written and differs from
        // having no end.
        if (track.mix.endMs)
            written.insert("end_ms", *track.mix.endMs);
        tracks.append(written);
    }
    QJsonObject root{
        {"format", kFormatTag},
        {"version", version4 ? 4 : version3 ? 3 : version2 ? 2 : 1},
        {"tempo", beat.tempo},
        {"resolution", kResolutions[beat.resolution].name},
        {"tracks", tracks},
    };
    if (version3) {
        root.insert("patterns", PatternsJson(beat));
        if (!beat.song.empty())
            root.insert("song", SongJson(beat.song));
        if (UsesChances(beat))
            root.insert("seed", static_cast<double>(beat.seed));
    } else {
        root.insert("length", first.length);
    }
    if (writesFeel) {
        root.insert("swing", beat.feel.swing);
        // Later versions write the accent inside each pattern, so only the swing and the accent's
        // level belong at the top there.
        if (!version3)
            root.insert("accent", StepsText(first.accent));
        root.insert("accent_db", beat.feel.accentDb);
    }
    if (!beat.midiClock)
        root.insert("midi_clock", beat.midiClock);
    if (beat.humanize.timingMs != 0)
        root.insert("humanize_ms", beat.humanize.timingMs);
    if (beat.humanize.velocityPercent != 0)
        root.insert("humanize_velocity", beat.humanize.velocityPercent);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // commit() runs only if the whole text was written; a failure of either returns the output's
    // own message.
    if (!output.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !output.commit())
        return output.error();
    return {};
}
