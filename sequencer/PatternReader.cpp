/*
 * Turns the bytes of a pattern file into a Beat, or into a reason in words. ReadPattern drives the
 * work: it reads the bytes under a size cap, parses them as JSON, checks the format tag and then
 * lets the version decide which keys are looked at, so "swing" in a version 1 file is ignored. The
 * helpers fill one Beat in place, and a reason from one of them ends the read and drops the
 * half-filled Beat. Order matters: the top's tracks set the track count the patterns must match,
 * and the patterns set the range a song row may name.
 */
#include "PatternFile.h"
#include "PatternFileFormat.h"
#include "DrumKit.h"
#include "SoundPaths.h"

#include "audio/RateConversion.h"
#include "platform/FileNames.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;
using pattern_file::IsBareKitName;
using pattern_file::kFormatTag;
using pattern_file::kMaxKitNameBytes;
using pattern_file::kVersion;
using pattern_file::kVersion3MaxChokeGroup;

namespace {

// A limit as the reasons print it: "-60", "6", "0.5".
std::string Number(double value)
{
    char text[32];
    // Whole values go through "%.0f" because "%g" keeps six significant digits: the seed's limit,
    // 4294967295, would come out as 4.29497e+09.
    std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%g", value);
    return text;
}

std::string FromTo(double low, double high)
{
    return "from " + Number(low) + " to " + Number(high);
}

// A JSON number that is an integer in the signed 32-bit range.
bool ReadInteger(const QJsonValue& value, std::int32_t& result)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The range is tested before the cast, since converting a double that does not fit an int32 is
    // undefined. 16.0 passes as 16 and 16.5 is refused; on refusal `result` keeps what it held.
    if (number != std::floor(number) || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return false;
    result = static_cast<std::int32_t>(number);
    return true;
}

// A JSON number within [low, high].
bool ReadNumberIn(const QJsonValue& value, double low, double high, double& result)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // Written as a negation so that a NaN, for which both comparisons are false, would be refused
    // too. `result` is touched only on success, which lets callers pass a field of the beat
    // directly.
    if (!(number >= low && number <= high))
        return false;
    result = number;
    return true;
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

// 16 characters of x and ., into `steps`.
bool ReadStepsText(const QJsonValue& value, std::array<bool, kStepsPerRow>& steps)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // The length must match exactly: a shorter row is not padded and a longer one is not cut.
    if (text.size() != kStepsPerRow)
        return false;
    for (int step = 0; step < kStepsPerRow; ++step) {
        if (text[step] != u'x' && text[step] != u'.')
            return false;
        // Steps are stored as they are read, so a wrong character halfway leaves the earlier ones
        // already changed. Callers must give up on false rather than use the row.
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
        // Null and absent mean different things here: null empties the optional level, which is
        // off, while an absent key leaves the default level in place.
        if (level.isNull())
            mix.levelDb.reset();
        else if (ReadNumberIn(level, kMinLevelDb, kMaxLevelDb, db))
            mix.levelDb = db;
        else
            return where + "level_db must be a number " + FromTo(kMinLevelDb, kMaxLevelDb) + ", or null for off";
    }
    if (object.contains("pan")) {
        std::int32_t pan = 0;
        if (!ReadInteger(object.value("pan"), pan) || pan < -kMaxPan || pan > kMaxPan)
            return where + "pan must be a whole number " + FromTo(-kMaxPan, kMaxPan);
        mix.pan = pan;
    }
    // Each key is paired with a pointer into `mix`, so both flags share one check. Only JSON true
    // and false pass; 0, 1 and "true" are refused.
    for (const auto& [key, flag] : {std::pair{"mute", &mix.mute}, std::pair{"solo", &mix.solo}}) {
        if (!object.contains(key))
            continue;
        if (!object.value(key).isBool())
            return where + key + " must be true or false";
        *flag = object.value(key).toBool();
    }
    return {};
}

// A version 2 beat's feel, from the top of the file; absent keys keep their defaults. Before version 3
// the accents at the top are the one pattern's.
std::string ReadFeel(const QJsonObject& root, std::int32_t version, Beat& beat)
{
    // The key's presence is tested first, so an absent one never reaches the reader and the
    // default stays. The same shape is used for the other optional keys below.
    if (root.contains("swing") && !ReadNumberIn(root.value("swing"), kStraightSwing, kMaxSwing, beat.feel.swing))
        return "swing must be a number " + FromTo(kStraightSwing, kMaxSwing);
    // Writes into patterns[0] without resizing, so it relies on a new Beat already holding one
    // pattern. From version 3 an "accent" here is skipped, and ReadPatternCells takes one from
    // each pattern instead.
    if (version < 3 && root.contains("accent") && !ReadStepsText(root.value("accent"), beat.patterns[0].accent))
        return "accent must be 16 characters of x and .";
    if (root.contains("accent_db") && !ReadNumberIn(root.value("accent_db"), 0, kMaxAccentDb, beat.feel.accentDb))
        return "accent_db must be a number " + FromTo(0, kMaxAccentDb);
    return {};
}

// A version 2 beat's clock, from the top of the file; sent when absent.
std::string ReadMidiClock(const QJsonObject& root, bool& clock)
{
    if (!root.contains("midi_clock"))
        return {};
    if (!root.value("midi_clock").isBool())
        return "midi_clock must be true or false";
    clock = root.value("midi_clock").toBool();
    return {};
}

// One whole-number key of a track's step values, `field` of each step, within [low, high].
template <typename Field>
std::string ReadStepNumbers(const QJsonObject& track, const char* key, int low, int high, const std::string& where,
                            std::array<StepValues, kStepsPerRow>& values, Field StepValues::*field)
{
    if (!track.contains(key))
        return {};
    const QJsonValue list = track.value(key);
    // The list must cover the whole row, even when the pattern or the track is shorter than 16
    // steps.
    if (!list.isArray() || list.toArray().size() != kStepsPerRow)
        return where + ": " + key + " must hold 16 whole numbers";
    for (int step = 0; step < kStepsPerRow; ++step) {
        std::int32_t number = 0;
        // `where` arrives without a colon so that the step can be added to it, as in "pattern 1,
        // track 2, step 5: velocity must be ...". The limits are checked before the cast below,
        // because Field may be narrower than 32 bits.
        if (!ReadInteger(list.toArray().at(step), number) || number < low || number > high)
            return where + ", step " + std::to_string(step + 1) + ": " + key + " must be a whole number " + FromTo(low, high);
        values[static_cast<std::size_t>(step)].*field = static_cast<Field>(number);
    }
    return {};
}

// A version 3 track's step values, beside its steps; absent keys keep their defaults.
std::string ReadStepValues(const QJsonObject& track, const std::string& where, std::array<StepValues, kStepsPerRow>& values)
{
    // The braced list is built in full before the loop starts, so all four keys are read even if
    // the first one fails. The order of the list decides which reason is given: with both velocity
    // and nudge wrong, velocity is reported.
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
        // A value that is not a text becomes nullopt, the same result as a text that is no
        // condition, so both end in the one reason below.
        const auto condition = text.isString() ? ConditionFromText(text.toString().toStdString()) : std::nullopt;
        if (!condition)
            return where + ", step " + std::to_string(step + 1) + ": condition must be \"\", \"A:B\" (1 to " +
                   std::to_string(kMaxConditionPasses) + ", A at most B), \"first\" or \"!first\"";
        values[static_cast<std::size_t>(step)].condition = *condition;
    }
    return {};
}

// A version 4 track's own length in a pattern; one equal to the pattern's follows it, as the document
// keeps it.
std::string ReadTrackLength(const QJsonObject& track, const std::string& where, std::int32_t patternLength, TrackSteps& row)
{
    if (!track.contains("length"))
        return {};
    std::int32_t length = 0;
    // 0 is refused in the file because in the beat it has a meaning of its own: it marks a track
    // that follows its pattern's length.
    if (!ReadInteger(track.value("length"), length) || length < 1 || length > kStepsPerRow)
        return where + ": length must be a whole number " + FromTo(1, kStepsPerRow);
    // In a pattern of 12 steps a track's length of 12 is stored as 0 and a length of 8 as 8. This
    // needs the pattern's length to have been read already.
    row.length = length == patternLength ? 0 : length;
    return {};
}

// One of a version 3 or 4 file's patterns, numbered from 1 for the reason.
std::string ReadPatternCells(const QJsonValue& value, int number, int trackCount, std::int32_t version, PatternCells& cells)
{
    const std::string where = "pattern " + std::to_string(number) + ": ";
    if (!value.isObject())
        return where + (version < 4 ? "not an object with a length and four tracks" : "not an object with a length and tracks");
    const QJsonObject object = value.toObject();
    // Required: an absent key gives a value that is no number and fails here. It is read ahead of
    // the tracks because ReadTrackLength compares each track's length with it.
    if (!ReadInteger(object.value("length"), cells.length) || cells.length < 1 || cells.length > kStepsPerRow)
        return where + "length must be a whole number " + FromTo(1, kStepsPerRow);
    if (object.contains("accent") && !ReadStepsText(object.value("accent"), cells.accent))
        return where + "accent must be 16 characters of x and .";
    const QJsonValue tracks = object.value("tracks");
    if (!tracks.isArray() || tracks.toArray().size() != trackCount)
        return where + (version < 4 ? std::string("tracks must hold exactly four tracks")
                                    : "tracks must hold " + std::to_string(trackCount) + ", as many as the top's tracks");
    // The rows must exist before the loop takes references into them. Nothing in the loop may
    // resize the list, or `row` would dangle.
    cells.tracks.resize(static_cast<std::size_t>(trackCount));
    for (int track = 1; track <= trackCount; ++track) {
        TrackSteps& row = cells.tracks[static_cast<std::size_t>(track - 1)];
        const QJsonValue entry = tracks.toArray().at(track - 1);
        const std::string place = "pattern " + std::to_string(number) + ", track " + std::to_string(track);
        if (!entry.isObject() || !ReadStepsText(entry.toObject().value("steps"), row.steps))
            return place + ": steps must be 16 characters of x and .";
        if (auto problem = ReadStepValues(entry.toObject(), place, row.values); !problem.empty())
            return problem;
        // Before version 4 a "length" on a pattern's track is ignored and the row keeps its
        // default.
        if (version >= 4) {
            if (auto problem = ReadTrackLength(entry.toObject(), place, cells.length, row); !problem.empty())
                return problem;
        }
    }
    return {};
}

// Reads the "patterns" list, which a version 3 or 4 file must have. The beat's tracks must already
// be counted, since TrackCount(beat) is the number of rows demanded of each pattern. The list's
// first entry goes to beat.patterns[0] but is called pattern 1 in a reason.
std::string ReadPatterns(const QJsonObject& root, std::int32_t version, Beat& beat)
{
    const QJsonValue patterns = root.value("patterns");
    if (!patterns.isArray() || patterns.toArray().isEmpty() || patterns.toArray().size() > kMaxPatterns)
        return "patterns must hold 1 to " + std::to_string(kMaxPatterns) + " patterns";
    const QJsonArray list = patterns.toArray();
    beat.patterns.resize(static_cast<std::size_t>(list.size()));
    for (int index = 0; index < list.size(); ++index) {
        if (auto problem = ReadPatternCells(list.at(index), index + 1, TrackCount(beat), version, beat.patterns[static_cast<std::size_t>(index)]);
            !problem.empty())
            return problem;
    }
    return {};
}

// An absent or empty song plays one pattern at a time.
std::string ReadSong(const QJsonObject& root, Beat& beat)
{
    if (!root.contains("song"))
        return {};
    if (!root.value("song").isArray())
        return "song must be a list of rows";
    const QJsonArray rows = root.value("song").toArray();
    if (rows.size() > kMaxSongRows)
        return "song must hold at most " + std::to_string(kMaxSongRows) + " rows";
    // Counted from the beat, so ReadPatterns must have run first; otherwise rows would be checked
    // against the patterns of a new Beat.
    const int patterns = PatternCount(beat);
    for (int row = 1; row <= rows.size(); ++row) {
        const std::string where = "song row " + std::to_string(row) + ": ";
        if (!rows.at(row - 1).isObject())
            return where + "not an object with a pattern and repeats";
        const QJsonObject object = rows.at(row - 1).toObject();
        std::int32_t number = 0;
        // A row without "repeats" plays once.
        std::int32_t repeats = 1;
        if (!ReadInteger(object.value("pattern"), number) || number < 1 || number > patterns)
            return where + "pattern must be from 1 to " + std::to_string(patterns);
        if (object.contains("repeats") && (!ReadInteger(object.value("repeats"), repeats) || repeats < 1 || repeats > kMaxRepeats))
            return where + "repeats must be from 1 to " + std::to_string(kMaxRepeats);
        // The file numbers patterns from 1 and the beat from 0: "pattern": 3 is stored as 2. The
        // check above has already refused 0, so the index cannot become negative.
        beat.song.push_back({.pattern = number - 1, .repeats = repeats});
    }
    return {};
}

// A version 3 track's choke group, tune and trim; absent keys keep their defaults. Version 4 has more
// choke groups.
std::string ReadSoundKeys(const QJsonObject& object, const std::string& where, std::int32_t version, TrackMix& mix)
{
    if (object.contains("choke")) {
        // A group of 5 in a version 3 file is refused even though the beat can hold it, which
        // keeps the reader to what that version could store.
        const int highest = version >= 4 ? kMaxChokeGroup : kVersion3MaxChokeGroup;
        std::int32_t group = 0;
        if (!ReadInteger(object.value("choke"), group) || group < 0 || group > highest)
            return where + "choke must be a whole number " + FromTo(0, highest);
        mix.choke = group;
    }
    if (object.contains("tune") && !ReadNumberIn(object.value("tune"), -audio::kMaxTune, audio::kMaxTune, mix.tune))
        return where + "tune must be a number " + FromTo(-audio::kMaxTune, audio::kMaxTune);
    // The start is read before the end, because the end is checked against mix.startMs, be it from
    // the file or the default.
    if (object.contains("start_ms")) {
        std::int32_t start = 0;
        if (!ReadInteger(object.value("start_ms"), start) || start < 0)
            return where + "start_ms must be a whole number from 0";
        mix.startMs = start;
    }
    // Null is treated like an absent key and leaves the default end. A number must lie past the
    // start: with start_ms 200, an end_ms of 200 is refused and 201 is taken.
    if (object.contains("end_ms") && !object.value("end_ms").isNull()) {
        std::int32_t end = 0;
        if (!ReadInteger(object.value("end_ms"), end) || end <= mix.startMs)
            return where + "end_ms must be a whole number more than start_ms, or null for the sound's end";
        mix.endMs = end;
    }
    return {};
}

// A kit as the beat keeps it: a path to its folder, relative to the pattern's folder as a sound file is, in
// full; a bare name as it is, for the engine to look up where kits are kept, unless a kit of that name lies
// beside the pattern, where a search by name would find it first.
std::string KitBesidePattern(const std::string& kit, const fs::path& folder)
{
    if (fs::path(kit).is_absolute())
        return kit;
    fs::path beside = (folder / kit).lexically_normal();
    // A trailing slash leaves an empty last part, which parent_path removes. From folder /beats,
    // "../kits/a/" becomes "/kits/a/" and then "/kits/a", so both spellings give the same path.
    if (!beside.has_filename())
        beside = beside.parent_path();
    std::error_code error;
    // Only a bare name depends on what is on disk. A kit given with a slash comes back in full
    // whether or not its folder exists, so a missing kit is no reason to refuse the pattern. An
    // error while looking counts as not found, since the `error` overload returns false rather
    // than throwing.
    if (IsBareKitName(kit) && !fs::is_regular_file(beside / kKitFileName, error))
        return kit;
    return beside.string();
}

// A version 4 track's kit and instrument, which it plays instead of a file: both, and no file.
std::string ReadKitKeys(const QJsonObject& object, const std::string& where, const fs::path& folder, BeatTrack& track)
{
    if (object.contains("file"))
        return where + "a track plays either a file or a kit's instrument, not both";
    if (!object.contains("instrument"))
        return where + "\"kit\" needs an \"instrument\"";
    if (!object.contains("kit"))
        return where + "\"instrument\" needs a \"kit\"";
    const QJsonValue kitValue = object.value("kit");
    // A kit's folder is a file name, bytes as a sound file's name is; an instrument's name is text.
    const std::string kit = kitValue.isString() ? platform::UnescapedName(kitValue.toString().toStdU16String()) : std::string();
    // A "kit" that is not a text was turned into an empty one above, so this one test refuses it
    // too. A NUL is refused because a system call would end the path there.
    if (kit.empty() || kit.size() > kMaxKitNameBytes || kit.find('\0') != std::string::npos)
        return where + pattern_file::KitReason();
    const QJsonValue instrumentValue = object.value("instrument");
    const std::string instrument = instrumentValue.isString() ? instrumentValue.toString().toStdString() : std::string();
    if (instrument.empty() || instrument.size() > kMaxKitNameBytes)
        return where + pattern_file::InstrumentReason();
    track.kit = KitBesidePattern(kit, folder);
    track.instrument = instrument;
    return {};
}

// Track `track` (from 1) at the top of the file; before version 3 its steps are the one pattern's.
std::string ReadTrack(const QJsonValue& value, int track, std::int32_t version, const fs::path& folder,
                      const std::vector<fs::path>& kitFolders, Beat& beat)
{
    // beat.tracks must already have its final size; ReadPattern sees to that before calling.
    const auto index = static_cast<std::size_t>(track - 1);
    BeatTrack& result = beat.tracks[index];
    const std::string where = "track " + std::to_string(track) + ": ";
    if (!value.isObject())
        return where + (version < 4 ? "not an object with a file and steps" : "not an object with a file");
    const QJsonObject object = value.toObject();
    // Either key alone is enough, so that a track with only one of them gets ReadKitKeys' reason
    // naming the other. Before version 4 both keys are ignored and "file" is required.
    const bool playsKit = version >= 4 && (object.contains("kit") || object.contains("instrument"));
    if (playsKit) {
        if (auto problem = ReadKitKeys(object, where, folder, result); !problem.empty())
            return problem;
    } else if (!object.value("file").isString()) {
        return where + "file must be a text";
    }
    if (version < 3 && !ReadStepsText(object.value("steps"), beat.patterns[0].tracks[index].steps))
        return where + "steps must be 16 characters of x and .";
    if (version >= 2) {
        if (auto problem = ReadTrackMix(object, where, result.mix); !problem.empty())
            return problem;
        // Without the key the track keeps the note it already has, which for tracks past the
        // fourth is the one ReadPattern set.
        if (object.contains("midi_note")) {
            std::int32_t note = 0;
            if (!ReadInteger(object.value("midi_note"), note) || note < 0 || note > kMaxMidiNote)
                return where + "midi_note must be a whole number " + FromTo(0, kMaxMidiNote);
            result.midiNote = note;
        }
    }
    if (version >= 3) {
        if (auto problem = ReadSoundKeys(object, where, version, result.mix); !problem.empty())
            return problem;
    }
    // Stored as given for now and compared at the end, once the file or instrument is known. With
    // the sound /sounds/kick.wav the name "kick" is cleared again, while "Low kick" stays.
    if (version >= 4 && object.contains("name")) {
        if (!object.value("name").isString())
            return where + "name must be a text";
        result.name = object.value("name").toString().toStdString();
    }
    if (!playsKit) {
        // Turns the escapes for bytes that are not UTF-8 back into those bytes, so the name
        // matches the one on disk. This has to happen before the path is resolved.
        const std::string file = platform::UnescapedName(object.value("file").toString().toStdU16String());
        if (file.find('\0') != std::string::npos)
            return where + "file must name a file";
        result.file = SoundBesidePattern(file, folder, kitFolders);
    }
    // A name that is the sound's own is no name of its own, as the document keeps it.
    if (result.name == (playsKit ? result.instrument : fs::path(result.file).stem().string()))
        result.name.clear();
    return {};
}

// A version 4 beat's humanize, from the top of the file; none when absent.
std::string ReadHumanize(const QJsonObject& root, Humanize& humanize)
{
    // Ties each key to its field and its upper limit so that one loop checks both; the lower limit
    // is 0 for either.
    for (const auto& [key, field, highest] : {std::tuple{"humanize_ms", &humanize.timingMs, kMaxHumanizeMs},
                                              std::tuple{"humanize_velocity", &humanize.velocityPercent, kMaxHumanizeVelocity}}) {
        if (!root.contains(key))
            continue;
        std::int32_t number = 0;
        if (!ReadInteger(root.value(key), number) || number < 0 || number > highest)
            return std::string(key) + " must be a whole number " + FromTo(0, highest);
        *field = number;
    }
    return {};
}

// The file's bytes, or why they cannot be had.
std::variant<QByteArray, std::string> ReadBytes(const fs::path& file)
{
    std::error_code error;
    // Tested first because the size of a folder is not well defined. A missing file is not a
    // folder either, so it falls through to file_size, which sets the error.
    if (fs::is_directory(file, error))
        return std::string("it is a folder, not a file");
    const auto size = fs::file_size(file, error);
    if (error)
        return error == std::errc::no_such_file_or_directory ? std::string("no such file") : "it cannot be read: " + error.message();
    const std::string tooLarge = "it is larger than 1 MiB, too large for a pattern";
    if (size > kMaxPatternFileBytes)
        return tooLarge;
    // Opened by its own bytes: a name that is not UTF-8 is still the file's name.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(file.c_str(), "rbe"), &std::fclose);
    // errno must be read right after the failed fopen, before another call can change it.
    if (!input)
        return std::generic_category().message(errno);
    // One byte more than the limit, so that a file that has grown since its size was taken is
    // noticed: exactly 1048576 bytes are accepted, and 1048577 read means too large. The buffer
    // also bounds the memory used, whatever the file does.
    QByteArray bytes(static_cast<qsizetype>(kMaxPatternFileBytes) + 1, Qt::Uninitialized);
    const std::size_t read = std::fread(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), input.get());
    // A short count alone is normal, as the file usually ends before the buffer does; only ferror
    // tells a failed read from the end of the file.
    if (std::ferror(input.get()))
        return "it cannot be read: " + std::generic_category().message(errno);
    if (read > kMaxPatternFileBytes)
        return tooLarge;
    // Cuts off the uninitialized rest of the buffer, which must not reach the JSON parser.
    bytes.resize(static_cast<qsizetype>(read));
    return bytes;
}

} // namespace

std::variant<Beat, std::string> ReadPattern(const fs::path& file, const std::vector<fs::path>& kitFolders)
{
    auto read = ReadBytes(file);
    if (auto* reason = std::get_if<std::string>(&read))
        return std::move(*reason);
    // A reference into `read`, which therefore has to outlive it; the bytes are needed again to
    // place a parse error.
    const QByteArray& bytes = std::get<QByteArray>(read);

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // A syntax error leaves the document null. Valid JSON with an array at the top gets past this
    // and is refused by the next check.
    if (document.isNull())
        return "not a Tamboro pattern (it is not JSON: " + parseError.errorString().toStdString() + " at " +
               WhereInText(bytes, parseError.offset) + ")";
    if (!document.isObject())
        return std::string("not a Tamboro pattern (it is not a JSON object)");
    const QJsonObject root = document.object();
    // Checked ahead of the version, so some other program's JSON is called no Tamboro pattern
    // instead of being faulted for its version. An absent tag fails as well.
    if (root.value("format").toString() != kFormatTag)
        return std::string("not a Tamboro pattern");
    std::int32_t version = 0;
    if (!ReadInteger(root.value("version"), version) || version < 1)
        return std::string("version must be a whole number from 1");
    if (version > kVersion)
        return "version " + std::to_string(version) + " is newer than this program reads";

    // The older versions lean on what a new Beat holds: versions 1 to 3 do not resize its tracks,
    // and versions 1 and 2 fill its first pattern in place.
    Beat beat;
    if (!ReadInteger(root.value("tempo"), beat.tempo))
        return std::string("tempo must be a whole number");
    if (version < 3 && !ReadInteger(root.value("length"), beat.patterns[0].length))
        return std::string("length must be a whole number");
    const QString resolution = root.value("resolution").toString();
    // -1 marks that nothing has matched yet. The loop carries on after a match because it also
    // gathers the names for the reason.
    beat.resolution = -1;
    std::string names;
    for (int i = 0; i < kResolutionCount; ++i) {
        if (resolution == QLatin1String(kResolutions[i].name))
            beat.resolution = i;
        names += (i == 0 ? "" : ", ") + std::string(kResolutions[i].name);
    }
    if (beat.resolution < 0)
        return "resolution must be one of " + names;
    const QJsonValue tracks = root.value("tracks");
    if (version < 4 && (!tracks.isArray() || tracks.toArray().size() != kTrackCount))
        return std::string("tracks must hold exactly four tracks");
    if (version >= 4) {
        if (!tracks.isArray() || tracks.toArray().isEmpty() || tracks.toArray().size() > kMaxTracks)
            return "tracks must hold 1 to " + std::to_string(kMaxTracks) + " tracks";
        beat.tracks.resize(static_cast<std::size_t>(tracks.toArray().size()));
        // Gives a default note to the tracks the resize added: with six tracks, to 5 and 6, and
        // with four or fewer, to none. It must run before ReadTrack, which replaces the note only
        // where the file has one.
        for (int track = kTrackCount + 1; track <= TrackCount(beat); ++track)
            beat.tracks[static_cast<std::size_t>(track - 1)].midiNote = DefaultMidiNote(track);
    }
    if (version >= 2) {
        if (auto problem = ReadFeel(root, version, beat); !problem.empty())
            return problem;
        if (auto problem = ReadMidiClock(root, beat.midiClock); !problem.empty())
            return problem;
    }
    // Worked out once, as relative sounds and kits of every track start from this same folder.
    const fs::path folder = RealFolderOf(file);
    for (int track = 1; track <= TrackCount(beat); ++track) {
        if (auto problem = ReadTrack(tracks.toArray().at(track - 1), track, version, folder, kitFolders, beat); !problem.empty())
            return problem;
    }
    if (version >= 3) {
        if (auto problem = ReadPatterns(root, version, beat); !problem.empty())
            return problem;
        if (auto problem = ReadSong(root, beat); !problem.empty())
            return problem;
        if (root.contains("seed")) {
            const QJsonValue seed = root.value("seed");
            // ReadInteger would not do, as it stops at 2147483647 and a seed may go up to
            // 4294967295. A value that is not a number becomes -1, which the range check refuses.
            const double number = seed.isDouble() ? seed.toDouble() : -1;
            constexpr double kMaxSeed = std::numeric_limits<std::uint32_t>::max();
            if (!(number >= 0 && number <= kMaxSeed && number == std::floor(number)))
                return "seed must be a whole number " + FromTo(0, kMaxSeed);
            beat.seed = static_cast<std::uint32_t>(number);
        }
    }
    if (version >= 4) {
        if (auto problem = ReadHumanize(root, beat.humanize); !problem.empty())
            return problem;
    }
    return beat;
}
