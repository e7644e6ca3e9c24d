/*
 * Reads a pattern from a JSON file and writes it back, in format versions 1 to 3. Reading runs
 * from a size-limited load through parsing, the version check and the top-level keys to the
 * tracks, then for version 3 to the patterns, the song and the seed. The helpers return an empty
 * string for success or a one-line reason, and the first reason ends the read. Writing picks the
 * lowest version that holds what the pattern uses. The first pattern lives in Pattern's own fields
 * and later ones in laterPatterns; CellsOf and SetCells hide that difference from the rest.
 */
#include "PatternFile.h"

#include "platform/FileNames.h"
#include "platform/FileReplacement.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The reader compares this exactly and the writer puts it in each file, so changing it makes
// existing files unreadable.
constexpr const char* kFormatTag = "tamboro-pattern";
// The highest version ReadPattern accepts. WritePattern chooses among 1, 2 and 3 by itself, so
// raising this alone changes only what is read.
constexpr int kVersion = 3;

std::string ErrorText(const QString& text)
{
    return text.toStdString();
}

// A JSON number that is an integer in the signed 32-bit range.
bool ReadInteger(const QJsonValue& value, std::int32_t& result)
{
    // A missing key gives an undefined value, which is no number either, so a required key that is
    // absent fails here too. A text such as "4" is not converted.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The range is tested before the cast, because casting a double outside the integer's range is
    // undefined. 120.0 equals its floor and passes; 120.5 has the floor 120 and is refused.
    if (number != std::floor(number) || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return false;
    // The result is written only on success, so a caller's default survives a refusal.
    result = static_cast<std::int32_t>(number);
    return true;
}

// A relative sound name is looked for beside the pattern, then in the kit, so that a pattern made with
// the default sounds plays wherever it is kept. Comes back as a full path, or empty.
std::string SoundBesidePattern(const std::string& file, const fs::path& folder, const std::vector<fs::path>& kitFolders)
{
    const fs::path path(file);
    // An empty name must stay empty: joined to the folder it would become the folder's own path.
    if (file.empty() || path.is_absolute())
        return file;
    const fs::path beside = (folder / path).lexically_normal();
    // The overloads that take an error code do not throw; a place that cannot be looked at counts
    // as one where the sound is not.
    std::error_code error;
    if (fs::exists(beside, error))
        return beside.string();
    // The kits are tried in the order given, and the first that holds a regular file of that name
    // wins.
    for (const fs::path& kit : kitFolders) {
        if (fs::is_regular_file(kit / path, error))
            return (kit / path).lexically_normal().string();
    }
    return beside.string(); // judged unloadable at Start, with its name
}

// `path` below `folder`, as a relative path, or nothing when it lies elsewhere.
std::optional<fs::path> Below(const fs::path& path, const fs::path& folder)
{
    // The comparison is by text alone, without touching the disk. From /a/b, the path
    // /a/b/x/kick.wav becomes x/kick.wav, while /a/c/kick.wav becomes ../c/kick.wav, whose first
    // part shows that it lies elsewhere.
    const fs::path relative = path.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

// The path to write for a sound: relative to the pattern's folder when inside it, a bare name when it
// comes from the kit, a full path otherwise.
std::string PathToWrite(const std::string& file, const fs::path& folder, const fs::path& workingFolder,
                        const std::vector<fs::path>& kitFolders)
{
    if (file.empty())
        return file;
    fs::path path(file);
    // A relative sound path is meant from the working folder, not from the pattern's. It is
    // completed first, so that it can be compared with the folders below.
    if (path.is_relative())
        path = workingFolder / path;
    path = path.lexically_normal();
    // Links in the folders are followed, as the reader follows them; the file's own name is kept.
    std::error_code error;
    // The weak form resolves the part of the path that exists and keeps the rest, so a folder that
    // is gone is not in itself an error. If resolving fails, the path as given stands in for the
    // real one.
    const fs::path realFolder = fs::weakly_canonical(path.parent_path(), error);
    const fs::path real = error ? path : realFolder / path.filename();
    // The path as given is tried before the resolved one, so a sound reached through a link inside
    // the pattern's folder keeps the name it has there.
    for (const fs::path& candidate : {path, real}) {
        if (const auto relative = Below(candidate, folder))
            return relative->string();
    }
    for (const fs::path& kit : kitFolders) {
        // The sound's folder was resolved above, so the kit's must be too, or a kit reached
        // through a link would not match. A kit that cannot be resolved is passed over.
        const fs::path realKit = fs::weakly_canonical(kit, error);
        if (error)
            continue;
        // A bare name is read back from the kit only while nothing of that name lies beside the pattern.
        if (const auto relative = Below(real, realKit);
            relative && fs::exists(realKit / *relative, error) && !fs::exists(folder / *relative, error))
            return relative->string();
    }
    // The full path is the normalized one, not the one with its links followed.
    return path.string();
}

// Where a pattern file really lives: relative sound names are relative to it, links followed.
fs::path RealFolderOf(const fs::path& file)
{
    return platform::FileReplacement::RealTarget(file).parent_path();
}

// Qt's character offset as a line and column a person can find in an editor.
std::string WhereInText(const QByteArray& bytes, int offset)
{
    int line = 1;
    int column = 1;
    for (int i = 0; i < offset && i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// A JSON number within [low, high].
bool ReadNumberIn(const QJsonValue& value, double low, double high, double& result)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // Put as a negation, the test also refuses a NaN, for which both comparisons are false.
    if (!(number >= low && number <= high))
        return false;
    result = number;
    return true;
}

// The inverse of ReadStepsText, with step 0 first: steps 0 and 4 checked give x...x........... in
// 16 characters.
QString StepsText(const std::array<bool, kStepsPerRow>& steps)
{
    QString text;
    for (const bool checked : steps)
        text += checked ? u'x' : u'.';
    return text;
}

// 16 characters of x and ., into `steps`.
bool ReadStepsText(const QJsonValue& value, std::array<bool, kStepsPerRow>& steps)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // The length is checked before the loop indexes the text.
    if (text.size() != kStepsPerRow)
        return false;
    for (int step = 0; step < kStepsPerRow; ++step) {
        // A capital X is refused like any other character. Steps before the bad one have been
        // stored by then, so a caller must drop the result on failure, as the readers here do by
        // giving up the whole pattern.
        if (text[step] != u'x' && text[step] != u'.')
            return false;
        steps[static_cast<std::size_t>(step)] = text[step] == u'x';
    }
    return true;
}

// A version 2 track's mix; each key is optional and keeps its default when absent.
std::string ReadTrackMix(const QJsonObject& object, const std::string& where, TrackMix& mix)
{
    if (object.contains("level_db")) {
        const QJsonValue level = object.value("level_db");
        double db = 0;
        // The level has three cases: an absent key keeps the default, null clears the level (off),
        // and a number sets it. Null is tested first because ReadNumberIn would refuse it.
        if (level.isNull())
            mix.levelDb.reset();
        else if (ReadNumberIn(level, kMinLevelDb, kMaxLevelDb, db))
            mix.levelDb = db;
        else
            return where + "level_db must be a number from -60 to 6, or null for off";
    }
    if (object.contains("pan")) {
        std::int32_t pan = 0;
        if (!ReadInteger(object.value("pan"), pan) || pan < -kMaxPan || pan > kMaxPan)
            return where + "pan must be a whole number from -100 to 100";
        mix.pan = pan;
    }
    // Each key is paired with a pointer to its field, so one body serves both and writes through
    // the pointer.
    for (const auto& [key, flag] : {std::pair{"mute", &mix.mute}, std::pair{"solo", &mix.solo}}) {
        if (!object.contains(key))
            continue;
        if (!object.value(key).isBool())
            return where + key + " must be true or false";
        *flag = object.value(key).toBool();
    }
    return {};
}

// A version 2 pattern's feel, from the top of the file; absent keys keep their defaults. From version 3
// each pattern has its own accents.
std::string ReadFeel(const QJsonObject& root, std::int32_t version, Feel& feel)
{
    if (root.contains("swing") && !ReadNumberIn(root.value("swing"), kStraightSwing, kMaxSwing, feel.swing))
        return "swing must be a number from 50 to 75";
    // A version 3 file's top-level accent is not looked at; ReadPatternCells reads one for each
    // pattern instead.
    if (version < 3 && root.contains("accent") && !ReadStepsText(root.value("accent"), feel.accent))
        return "accent must be 16 characters of x and .";
    if (root.contains("accent_db") && !ReadNumberIn(root.value("accent_db"), 0, kMaxAccentDb, feel.accentDb))
        return "accent_db must be a number from 0 to 12";
    return {};
}

// A version 2 pattern's clock, from the top of the file; sent when absent.
std::string ReadMidiClock(const QJsonObject& root, MidiSettings& midi)
{
    if (!root.contains("midi_clock"))
        return {};
    if (!root.value("midi_clock").isBool())
        return "midi_clock must be true or false";
    midi.clock = root.value("midi_clock").toBool();
    return {};
}

// The version 2 keys of the mix: level, pan, mute and solo (a choke group is version 3's).
bool MixUsed(const Pattern& pattern)
{
    return std::any_of(pattern.tracks.begin(), pattern.tracks.end(), [](const Pattern::Track& track) {
        // Only the four version 2 fields are copied, so the comparison with a default mix ignores
        // the rest: a track that has nothing but a choke group gives false here.
        const TrackMix version2{.levelDb = track.mix.levelDb, .pan = track.mix.pan, .mute = track.mix.mute, .solo = track.mix.solo};
        return version2 != TrackMix{};
    });
}

// Version 3's keys of a track: its choke group, tune and trim.
bool ChokeUsed(const Pattern& pattern)
{
    return std::any_of(pattern.tracks.begin(), pattern.tracks.end(), [](const Pattern::Track& track) {
        return track.mix.choke != 0 || track.mix.tune != 0 || track.mix.startMs != 0 || track.mix.endMs.has_value();
    });
}

// MIDI settings count because the reader looks for their keys only from version 2 on: in a version
// 1 file a changed note or clock would be lost. WritePattern asks this only once UsesVersion3 has
// said no.
bool UsesVersion2(const Pattern& pattern)
{
    return pattern.feel != Feel{} || pattern.midi != MidiSettings{} || MixUsed(pattern);
}

// The whole grid is compared, so a single changed value is enough, even on a step that is not
// checked.
bool UsesStepValues(const PatternCells& cells)
{
    return cells.values != TrackStepValues{};
}

// The first pattern's length, steps and accent do not call for version 3, since the older versions
// have keys for them. Once the count is known not to exceed one, only pattern 0's step values are
// left to look at.
bool UsesVersion3(const Pattern& pattern)
{
    if (PatternCount(pattern) > 1 || !pattern.song.empty() || ChokeUsed(pattern))
        return true;
    return UsesStepValues(CellsOf(pattern, 0));
}

// Decides whether the seed is written. One step with a probability below 100, in any pattern, is
// enough.
bool UsesChances(const Pattern& pattern)
{
    for (int index = 0; index < PatternCount(pattern); ++index) {
        for (const auto& track : CellsOf(pattern, index).values) {
            if (std::any_of(track.begin(), track.end(), [](const StepValues& step) { return step.probability < 100; }))
                return true;
        }
    }
    return false;
}

// One whole-number key of a track's step values, `field` of each step, within [low, high].
template <typename Field>
std::string ReadStepNumbers(const QJsonObject& track, const char* key, int low, int high, const std::string& where,
                            std::array<StepValues, kStepsPerRow>& values, Field StepValues::*field)
{
    // An absent key leaves the values alone, which are the defaults in a fresh PatternCells.
    if (!track.contains(key))
        return {};
    const QJsonValue list = track.value(key);
    if (!list.isArray() || list.toArray().size() != kStepsPerRow)
        return where + ": " + key + " must hold 16 whole numbers";
    for (int step = 0; step < kStepsPerRow; ++step) {
        std::int32_t number = 0;
        // The reason counts steps from 1 and continues the caller's place, as in "pattern 2, track
        // 3, step 5: nudge must be a whole number from".
        if (!ReadInteger(list.toArray().at(step), number) || number < low || number > high)
            return where + ", step " + std::to_string(step + 1) + ": " + key + " must be a whole number from " +
                   std::to_string(low) + " to " + std::to_string(high);
        values[static_cast<std::size_t>(step)].*field = static_cast<Field>(number);
    }
    return {};
}

// A version 3 track's step values, beside its steps; absent keys keep their defaults.
std::string ReadStepValues(const QJsonObject& track, const std::string& where, std::array<StepValues, kStepsPerRow>& values)
{
    // The braced list is built before the loop starts, so all four keys are read, in this order,
    // even when the first is bad. The loop then reports the earliest problem.
    for (const auto& problem : {ReadStepNumbers(track, "velocity", 1, kMaxVelocity, where, values, &StepValues::velocity),
                                ReadStepNumbers(track, "probability", 0, 100, where, values, &StepValues::probability),
                                ReadStepNumbers(track, "nudge", -kMaxNudge, kMaxNudge, where, values, &StepValues::nudge),
                                ReadStepNumbers(track, "ratchet", 1, kMaxRatchet, where, values, &StepValues::ratchet)}) {
        if (!problem.empty())
            return problem;
    }
    if (!track.contains("condition"))
        return {};
    const QJsonValue list = track.value("condition");
    if (!list.isArray() || list.toArray().size() != kStepsPerRow)
        return where + ": condition must hold 16 texts";
    for (int step = 0; step < kStepsPerRow; ++step) {
        const QJsonValue text = list.toArray().at(step);
        // A value that is not a text takes the same way out as a text that is no condition. The
        // empty text is a valid one and gives the default condition.
        const auto condition = text.isString() ? ConditionFromText(text.toString().toStdString()) : std::nullopt;
        if (!condition)
            return where + ", step " + std::to_string(step + 1) + ": condition must be \"\", \"A:B\" (1 to 8, A at most B), "
                                                                  "\"first\" or \"!first\"";
        values[static_cast<std::size_t>(step)].condition = *condition;
    }
    return {};
}

// A track's step values as written: each key only where one of its values differs from the default.
void WriteStepValues(const std::array<StepValues, kStepsPerRow>& values, QJsonObject& track)
{
    const StepValues plain;
    // The lambda takes a pointer to a member, so it serves fields of different types. A list is
    // written with all 16 values or not at all, since ReadStepNumbers refuses any other size: one
    // changed velocity writes the 15 defaults too.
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
    // Conditions are written as texts, so they cannot go through the lambda above.
    if (std::any_of(values.begin(), values.end(), [&](const StepValues& step) { return step.condition != plain.condition; })) {
        QJsonArray list;
        for (const StepValues& step : values)
            list.append(QString::fromStdString(ConditionText(step.condition)));
        track.insert("condition", list);
    }
}

// One of a version 3 file's patterns, numbered from 1 for the reason.
std::string ReadPatternCells(const QJsonValue& value, int number, PatternCells& cells)
{
    const std::string where = "pattern " + std::to_string(number) + ": ";
    if (!value.isObject())
        return where + "not an object with a length and four tracks";
    const QJsonObject object = value.toObject();
    // Unlike the accent, the length is required: when absent it is no integer and is refused.
    if (!ReadInteger(object.value("length"), cells.length) || cells.length < 1 || cells.length > kStepsPerRow)
        return where + "length must be a whole number from 1 to 16";
    // The writer leaves the accent out when no step is accented, so an absent key must mean the
    // default of fresh cells.
    if (object.contains("accent") && !ReadStepsText(object.value("accent"), cells.accent))
        return where + "accent must be 16 characters of x and .";
    const QJsonValue tracks = object.value("tracks");
    if (!tracks.isArray() || tracks.toArray().size() != kTrackCount)
        return where + "tracks must hold exactly four tracks";
    // These tracks carry only steps and step values. Their files, mix and MIDI notes stand once in
    // the top-level tracks, shared by the patterns.
    for (int track = 1; track <= kTrackCount; ++track) {
        const QJsonValue entry = tracks.toArray().at(track - 1);
        const std::string place = "pattern " + std::to_string(number) + ", track " + std::to_string(track);
        if (!entry.isObject() || !ReadStepsText(entry.toObject().value("steps"), cells.steps[static_cast<std::size_t>(track - 1)]))
            return place + ": steps must be 16 characters of x and .";
        if (auto problem = ReadStepValues(entry.toObject(), place, cells.values[static_cast<std::size_t>(track - 1)]); !problem.empty())
            return problem;
    }
    return {};
}

// Fills the first pattern's fields and laterPatterns from the version 3 list. On a problem the
// pattern is left partly filled.
std::string ReadPatterns(const QJsonObject& root, Pattern& pattern)
{
    const QJsonValue patterns = root.value("patterns");
    // Refusing an empty list also keeps the size minus one below from going negative.
    if (!patterns.isArray() || patterns.toArray().isEmpty() || patterns.toArray().size() > kMaxPatterns)
        return "patterns must hold 1 to 16 patterns";
    const QJsonArray list = patterns.toArray();
    // One fewer than the list holds, because the first pattern is kept in Pattern itself. The room
    // must be made before the loop, since SetCells replaces later patterns but does not add them:
    // three patterns in the file need two places here.
    pattern.laterPatterns.resize(static_cast<std::size_t>(list.size() - 1));
    for (int index = 0; index < list.size(); ++index) {
        // Fresh cells for each pattern, so that an absent key gets its default and not the value
        // of the pattern before.
        PatternCells cells;
        if (auto problem = ReadPatternCells(list.at(index), index + 1, cells); !problem.empty())
            return problem;
        SetCells(pattern, index, cells);
    }
    return {};
}

// An absent or empty song plays one pattern at a time.
std::string ReadSong(const QJsonObject& root, Pattern& pattern)
{
    if (!root.contains("song"))
        return {};
    if (!root.value("song").isArray())
        return "song must be a list of rows";
    const QJsonArray rows = root.value("song").toArray();
    if (rows.size() > kMaxSongRows)
        return "song must hold at most " + std::to_string(kMaxSongRows) + " rows";
    // The rows are checked against the patterns already read, so ReadPatterns has to run first.
    const int patterns = PatternCount(pattern);
    for (int row = 1; row <= rows.size(); ++row) {
        const std::string where = "song row " + std::to_string(row) + ": ";
        if (!rows.at(row - 1).isObject())
            return where + "not an object with a pattern and repeats";
        const QJsonObject object = rows.at(row - 1).toObject();
        std::int32_t number = 0;
        std::int32_t repeats = 1;
        if (!ReadInteger(object.value("pattern"), number) || number < 1 || number > patterns)
            return where + "pattern must be from 1 to " + std::to_string(patterns);
        if (object.contains("repeats") && (!ReadInteger(object.value("repeats"), repeats) || repeats < 1 || repeats > kMaxRepeats))
            return where + "repeats must be from 1 to " + std::to_string(kMaxRepeats);
        // The file numbers patterns from 1 and the program from 0: a row with pattern 3 is stored
        // as 2. Repeats are 1 when the key is absent.
        pattern.song.push_back({.pattern = number - 1, .repeats = repeats});
    }
    return {};
}

// A version 3 track's choke group, tune and trim; absent keys keep their defaults.
std::string ReadSoundKeys(const QJsonObject& object, const std::string& where, TrackMix& mix)
{
    if (object.contains("choke")) {
        std::int32_t group = 0;
        if (!ReadInteger(object.value("choke"), group) || group < 0 || group > kMaxChokeGroup)
            return where + "choke must be a whole number from 0 to 4";
        mix.choke = group;
    }
    if (object.contains("tune") && !ReadNumberIn(object.value("tune"), -audio::kMaxTune, audio::kMaxTune, mix.tune))
        return where + "tune must be a number from -24 to 24";
    // The start has to be read before the end, which is checked against it.
    if (object.contains("start_ms")) {
        std::int32_t start = 0;
        if (!ReadInteger(object.value("start_ms"), start) || start < 0)
            return where + "start_ms must be a whole number from 0";
        mix.startMs = start;
    }
    // Null is treated as an absent key. With a start of 20 an end of 20 is refused and 21 is
    // accepted; without a start the end must be at least 1.
    if (object.contains("end_ms") && !object.value("end_ms").isNull()) {
        std::int32_t end = 0;
        if (!ReadInteger(object.value("end_ms"), end) || end <= mix.startMs)
            return where + "end_ms must be a whole number more than start_ms, or null for the sound's end";
        mix.endMs = end;
    }
    return {};
}

// Reads one entry of the top-level tracks. The version decides which keys are looked at, so a
// version 1 file's pan, if it had one, would be ignored. The MIDI note is a separate output
// because it is kept in the pattern's MidiSettings, not in the track; absent, it keeps the default
// it came with.
std::string ReadTrack(const QJsonValue& value, int track, std::int32_t version, const fs::path& folder,
                      const std::vector<fs::path>& kitFolders, Pattern::Track& result, int& midiNote)
{
    const std::string where = "track " + std::to_string(track) + ": ";
    if (!value.isObject())
        return where + "not an object with a file and steps";
    const QJsonObject object = value.toObject();
    if (!object.value("file").isString())
        return where + "file must be a text";
    // From version 3 on, the steps are in the patterns list, where ReadPatternCells finds them.
    if (version < 3 && !ReadStepsText(object.value("steps"), result.steps))
        return where + "steps must be 16 characters of x and .";
    if (version >= 2) {
        if (auto problem = ReadTrackMix(object, where, result.mix); !problem.empty())
            return problem;
        if (object.contains("midi_note")) {
            std::int32_t note = 0;
            if (!ReadInteger(object.value("midi_note"), note) || note < 0 || note > kMaxMidiNote)
                return where + "midi_note must be a whole number from 0 to 127";
            midiNote = note;
        }
    }
    if (version >= 3) {
        if (auto problem = ReadSoundKeys(object, where, result.mix); !problem.empty())
            return problem;
    }
    // Undoes the EscapedName that WritePattern applies, before the name is used as a path.
    const std::string file = platform::UnescapedName(object.value("file").toString().toStdU16String());
    // System calls end a name at its first null character, so a name with one inside would open a
    // different file from the one written.
    if (file.find('\0') != std::string::npos)
        return where + "file must name a file";
    result.file = SoundBesidePattern(file, folder, kitFolders);
    return {};
}

// What a version 3 file could not be read back with, in the reader's words; nothing when it can.
std::string SongProblem(const Pattern& pattern)
{
    // Patterns bound for versions 1 and 2 are not checked: there the reader takes any whole number
    // as the length.
    if (!UsesVersion3(pattern))
        return {};
    if (PatternCount(pattern) > kMaxPatterns)
        return "patterns must hold 1 to 16 patterns";
    for (int index = 0; index < PatternCount(pattern); ++index) {
        const std::int32_t length = CellsOf(pattern, index).length;
        if (length < 1 || length > kStepsPerRow)
            return "pattern " + std::to_string(index + 1) + ": length must be a whole number from 1 to 16";
    }
    if (pattern.song.size() > static_cast<std::size_t>(kMaxSongRows))
        return "song must hold at most " + std::to_string(kMaxSongRows) + " rows";
    for (std::size_t row = 0; row < pattern.song.size(); ++row) {
        const std::string where = "song row " + std::to_string(row + 1) + ": ";
        // The index counts from 0, while the reason gives the numbers from 1 that the file uses.
        if (pattern.song[row].pattern < 0 || pattern.song[row].pattern >= PatternCount(pattern))
            return where + "pattern must be from 1 to " + std::to_string(PatternCount(pattern));
        if (pattern.song[row].repeats < 1 || pattern.song[row].repeats > kMaxRepeats)
            return where + "repeats must be from 1 to " + std::to_string(kMaxRepeats);
    }
    return {};
}

// CellsOf gives the first pattern the same form as the later ones, so the loop needs no special
// case for it.
QJsonArray PatternsJson(const Pattern& pattern)
{
    QJsonArray patterns;
    for (int index = 0; index < PatternCount(pattern); ++index) {
        const PatternCells cells = CellsOf(pattern, index);
        QJsonArray tracks;
        for (std::size_t track = 0; track < cells.steps.size(); ++track) {
            QJsonObject written{{"steps", StepsText(cells.steps[track])}};
            WriteStepValues(cells.values[track], written);
            tracks.append(written);
        }
        QJsonObject written{{"length", cells.length}, {"tracks", tracks}};
        if (std::find(cells.accent.begin(), cells.accent.end(), true) != cells.accent.end())
            written.insert("accent", StepsText(cells.accent));
        patterns.append(written);
    }
    return patterns;
}

// Adds the 1 that ReadSong takes off: stored pattern 2 is written as 3.
QJsonArray SongJson(const std::vector<SongEntry>& song)
{
    QJsonArray rows;
    for (const SongEntry& row : song)
        rows.append(QJsonObject{{"pattern", row.pattern + 1}, {"repeats", row.repeats}});
    return rows;
}

} // namespace

// Gives a complete pattern or one line of reason, never a half-read pattern. Sound names come back
// resolved against the file's own folder and then the kits; whether a sound can be loaded is not
// tested here.
std::variant<Pattern, std::string> ReadPattern(const fs::path& file, const std::vector<fs::path>& kitFolders)
{
    std::error_code error;
    // A folder is tested for first, so that it gets its own reason rather than whatever its size
    // or its opening would report.
    if (fs::is_directory(file, error))
        return std::string("it is a folder, not a file");
    const auto size = fs::file_size(file, error);
    if (error)
        return error == std::errc::no_such_file_or_directory ? std::string("no such file") : "it cannot be read: " + error.message();
    // Refused by its size before the buffer is made or the file is opened.
    if (size > kMaxPatternFileBytes)
        return std::string("it is larger than 1 MiB, too large for a pattern");
    // Opened by its own bytes: a name that is not UTF-8 is still the file's name.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(file.c_str(), "rbe"), &std::fclose);
    // When opening fails the pointer is null, and unique_ptr does not call fclose on it.
    if (!input)
        return std::generic_category().message(errno);
    // One byte more than the limit: if the file has grown since its size was taken, that extra
    // byte is what shows it, in the test of the count after reading.
    QByteArray bytes(static_cast<qsizetype>(kMaxPatternFileBytes) + 1, Qt::Uninitialized);
    const std::size_t read = std::fread(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), input.get());
    // A short count from fread can mean the end or an error; only ferror tells them apart.
    if (std::ferror(input.get()))
        return "it cannot be read: " + std::generic_category().message(errno);
    if (read > kMaxPatternFileBytes)
        return std::string("it is larger than 1 MiB, too large for a pattern");
    // The buffer was not initialized, so what lies past the bytes read must be cut off before
    // parsing.
    bytes.resize(static_cast<qsizetype>(read));

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (document.isNull())
        return "not a Tamboro pattern (it is not JSON: " + ErrorText(parseError.errorString()) + " at " +
               WhereInText(bytes, parseError.offset) + ")";
    // A JSON array at the top parses without error, so being an object is a test of its own.
    if (!document.isObject())
        return std::string("not a Tamboro pattern (it is not a JSON object)");
    const QJsonObject root = document.object();
    // A missing or non-text format reads as an empty text, which does not match the tag.
    if (root.value("format").toString() != kFormatTag)
        return std::string("not a Tamboro pattern");
    std::int32_t version = 0;
    if (!ReadInteger(root.value("version"), version) || version < 1)
        return std::string("version must be a whole number from 1");
    // Tested before the other keys, so that a newer file is reported as newer and not as having a
    // bad key.
    if (version > kVersion)
        return "version " + std::to_string(version) + " is newer than this program reads";

    Pattern pattern;
    // Only being a whole number is required: a tempo of 0 is read as it stands, and so is a length
    // below.
    if (!ReadInteger(root.value("tempo"), pattern.tempo))
        return std::string("tempo must be a whole number");
    if (version < 3 && !ReadInteger(root.value("length"), pattern.length))
        return std::string("length must be a whole number");
    const QString resolution = root.value("resolution").toString();
    // Minus 1 stands for not found. It replaces the default, so an absent or unknown name is
    // refused rather than taken for the default.
    pattern.resolution = -1;
    for (int i = 0; i < kResolutionCount; ++i) {
        if (resolution == QLatin1String(kResolutions[i].name))
            pattern.resolution = i;
    }
    if (pattern.resolution < 0)
        return std::string("resolution must be one of 1/32, 1/16, 1/8, 1/4");
    const QJsonValue tracks = root.value("tracks");
    if (!tracks.isArray() || tracks.toArray().size() != kTrackCount)
        return std::string("tracks must hold exactly four tracks");
    if (version >= 2) {
        if (auto problem = ReadFeel(root, version, pattern.feel); !problem.empty())
            return problem;
        if (auto problem = ReadMidiClock(root, pattern.midi); !problem.empty())
            return problem;
    }
    const fs::path folder = RealFolderOf(file);
    for (int track = 1; track <= kTrackCount; ++track) {
        const auto index = static_cast<std::size_t>(track - 1);
        // The track and its note go in by reference, so the defaults of a new Pattern are what
        // absent keys keep.
        if (auto problem = ReadTrack(tracks.toArray().at(track - 1), track, version, folder, kitFolders,
                                     pattern.tracks[index], pattern.midi.notes[index]);
            !problem.empty())
            return problem;
    }
    if (version >= 3) {
        if (auto problem = ReadPatterns(root, pattern); !problem.empty())
            return problem;
        if (auto problem = ReadSong(root, pattern); !problem.empty())
            return problem;
        if (root.contains("seed")) {
            const QJsonValue seed = root.value("seed");
            // Anything but a number becomes -1, which the range test refuses. ReadInteger would
            // not do: a seed such as 4000000000 is beyond a signed 32-bit integer, while a double
            // holds it exactly.
            const double number = seed.isDouble() ? seed.toDouble() : -1;
            if (!(number >= 0 && number <= 4294967295.0 && number == std::floor(number)))
                return std::string("seed must be a whole number from 0 to 4294967295");
            pattern.seed = static_cast<std::uint32_t>(number);
        }
    }
    return pattern;
}

// Index 0 is put together from the pattern's own fields, and index 2 is laterPatterns[1]. An index
// past the last throws from at(). The cells are a copy, so a change to them reaches the pattern
// only through SetCells.
PatternCells CellsOf(const Pattern& pattern, int index)
{
    if (index > 0)
        return pattern.laterPatterns.at(static_cast<std::size_t>(index - 1));
    PatternCells cells{.length = pattern.length, .accent = pattern.feel.accent};
    for (std::size_t track = 0; track < pattern.tracks.size(); ++track) {
        cells.steps[track] = pattern.tracks[track].steps;
        cells.values[track] = pattern.tracks[track].stepValues;
    }
    return cells;
}

// Nothing comes back for a text that is no condition, whereas the empty text gives the default
// one.
std::optional<StepCondition> ConditionFromText(const std::string& text)
{
    using Kind = StepCondition::Kind;
    if (text.empty())
        return StepCondition{};
    if (text == "first")
        return StepCondition{.kind = Kind::First};
    if (text == "!first")
        return StepCondition{.kind = Kind::NotFirst};
    // Both numbers are single digits, so comparing the characters compares the numbers. "3:4"
    // gives pass 3 of every 4, "4:3" is refused because 4 is above 3, and "1:10" because it has
    // four characters.
    if (text.size() == 3 && text[1] == ':' && text[0] >= '1' && text[0] <= '8' && text[2] >= '1' && text[2] <= '8' &&
        text[0] <= text[2])
        return StepCondition{.kind = Kind::Every, .pass = static_cast<std::uint8_t>(text[0] - '0'),
                             .every = static_cast<std::uint8_t>(text[2] - '0')};
    return std::nullopt;
}

// The inverse of ConditionFromText, with the empty text for a step that always plays.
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
    // Reached only by a kind outside the four named ones, which is then written as no condition.
    return {};
}

// Keeps the tempo, sounds, mix, swing and MIDI settings, and puts pattern `index` in first place.
// The cells are taken from the original, so clearing the later patterns of the copy cannot lose
// them.
Pattern PatternAlone(const Pattern& pattern, int index)
{
    Pattern alone = pattern;
    SetCells(alone, 0, CellsOf(pattern, index));
    alone.laterPatterns.clear();
    alone.song.clear();
    return alone;
}

// The counterpart of CellsOf. A later pattern must already have its place, or at() throws. For
// index 0 only the accent of the feel is replaced; swing and accent level belong to the whole
// file.
void SetCells(Pattern& pattern, int index, const PatternCells& cells)
{
    if (index > 0) {
        pattern.laterPatterns.at(static_cast<std::size_t>(index - 1)) = cells;
        return;
    }
    pattern.length = cells.length;
    pattern.feel.accent = cells.accent;
    for (std::size_t track = 0; track < pattern.tracks.size(); ++track) {
        pattern.tracks[track].steps = cells.steps[track];
        pattern.tracks[track].stepValues = cells.values[track];
    }
}

// Returns nothing on success or one line of reason. The text goes to a FileReplacement, so a
// return before the commit leaves the old file as it was.
std::string WritePattern(const Pattern& pattern, const fs::path& file, const fs::path& workingFolder,
                         const std::vector<fs::path>& kitFolders)
{
    // The resolution indexes kResolutions below, so it has to be in range before anything else is
    // done.
    if (pattern.resolution < 0 || pattern.resolution >= kResolutionCount)
        return "no resolution is chosen";
    // Asked before the replacement is opened, so a song that could not be read back never gets
    // near the file.
    if (auto problem = SongProblem(pattern); !problem.empty())
        return problem;
    platform::FileReplacement output;
    if (!output.open(file))
        return output.error();
    // Sound paths are made relative to the folder of the replacement's destination, which is asked
    // for once the file is open.
    const fs::path folder = output.destination().parent_path();
    const bool version3 = UsesVersion3(pattern);
    const bool version2 = !version3 && UsesVersion2(pattern);
    // In version 3 the mix and the feel are written as version 2 writes them, where they are used.
    const bool writesMix = version2 || (version3 && MixUsed(pattern));
    // The accent does not count in version 3, because PatternsJson writes it with each pattern.
    const bool writesFeel = version2 || (version3 && (pattern.feel.swing != Feel{}.swing || pattern.feel.accentDb != Feel{}.accentDb));
    // The MIDI keys are written only where they differ from the defaults: a file that leaves MIDI alone
    // says nothing of it.
    const MidiSettings defaultMidi;
    QJsonArray tracks;
    for (std::size_t index = 0; index < pattern.tracks.size(); ++index) {
        const Pattern::Track& track = pattern.tracks[index];
        QJsonObject written{{"file", QString::fromStdU16String(platform::EscapedName(PathToWrite(track.file, folder, workingFolder, kitFolders)))}};
        if (!version3)
            written.insert("steps", StepsText(track.steps));
        if (writesMix) {
            // A level that is off is written as null, not left out: an absent key would be read as
            // the default level.
            written.insert("level_db", track.mix.levelDb ? QJsonValue(*track.mix.levelDb) : QJsonValue(QJsonValue::Null));
            written.insert("pan", track.mix.pan);
            written.insert("mute", track.mix.mute);
            written.insert("solo", track.mix.solo);
        }
        // A changed note makes the file at least version 2, so this key does not appear in a
        // version 1 file, where it would go unread.
        if (pattern.midi.notes[index] != defaultMidi.notes[index])
            written.insert("midi_note", pattern.midi.notes[index]);
        // This key and the three after it need no version test: a value other than the default in
        // one of them has already made UsesVersion3 true.
        if (track.mix.choke != 0)
            written.insert("choke", track.mix.choke);
        if (track.mix.tune != 0)
            written.insert("tune", track.mix.tune);
        if (track.mix.startMs != 0)
            written.insert("start_ms", track.mix.startMs);
        if (track.mix.endMs)
            written.insert("end_ms", *track.mix.endMs);
        tracks.append(written);
    }
    // With nothing but a changed pan the file is version 2; a choke group added to it makes it
    // version 3, still with the pan.
    QJsonObject root{
        {"format", kFormatTag},
        {"version", version3 ? 3 : version2 ? 2 : 1},
        {"tempo", pattern.tempo},
        {"resolution", kResolutions[pattern.resolution].name},
        {"tracks", tracks},
    };
    if (version3) {
        root.insert("patterns", PatternsJson(pattern));
        if (!pattern.song.empty())
            root.insert("song", SongJson(pattern.song));
        // Written as a double, which holds each unsigned 32-bit number exactly; a signed int would
        // not hold the upper half of the range.
        if (UsesChances(pattern))
            root.insert("seed", static_cast<double>(pattern.seed));
    } else {
        root.insert("length", pattern.length);
    }
    // In version 2 the three feel keys are written together, even when only the mix or the MIDI
    // settings called for that version.
    if (writesFeel) {
        root.insert("swing", pattern.feel.swing);
        if (!version3)
            root.insert("accent", StepsText(pattern.feel.accent));
        root.insert("accent_db", pattern.feel.accentDb);
    }
    if (pattern.midi.clock != defaultMidi.clock)
        root.insert("midi_clock", pattern.midi.clock);
    // QJsonObject keeps its keys sorted, so their order in the file does not follow the order of
    // the inserts above.
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // The commit is tried only after the whole text was written, so a failed write cannot replace
    // the old file.
    if (!output.write(bytes.constData(), static_cast<std::size_t>(bytes.size())) || !output.commit())
        return output.error();
    return {};
}
