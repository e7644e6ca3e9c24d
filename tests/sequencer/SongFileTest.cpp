// Files of several patterns and a song (version 3): the documented shape, every key back as written,
// and a bad value refused with its place.
#include "sequencer/PatternFile.h"

#include "../FileContents.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <string>

namespace {

namespace fs = std::filesystem;

// Tests the text format of pattern files from both ends. Hand-written JSON goes through
// ReadPattern, which gives either a Beat or the text of an error, and Beats go through
// WritePattern and back. Written files are also parsed with Qt's JSON classes, so that a key which
// writer and reader agree on, but which is not the documented one, still fails. The tables of bad
// files compare the full message, whose pattern, track, step and row numbers start at 1 while the
// indices in a Beat start at 0.
std::string Error(const fs::path& file)
{
    const auto read = ReadPattern(file);
    // An accepted file gives "(read)", which matches none of the expected reasons, so a bad file
    // that gets through fails its comparison, and a good one can be checked with the same call.
    return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : std::string("(read)");
}

// Turns a row of x and . into the flags a Beat holds. The text must have at least kStepsPerRow
// characters, since that many are read without looking for its end; anything but x counts as
// unchecked.
std::array<bool, kStepsPerRow> Steps(const char* text)
{
    std::array<bool, kStepsPerRow> steps{};
    for (int step = 0; step < kStepsPerRow; ++step)
        steps[static_cast<std::size_t>(step)] = text[step] == 'x';
    return steps;
}

// Pattern 1 has an accent row and pattern 2 leaves it out, so both forms are read. The text also
// serves as the old file that a refused save must leave alone.
constexpr const char* kDocumented = R"({ "format": "tamboro-pattern", "version": 3, "tempo": 120, "resolution": "1/16",
  "tracks": [ { "file": "kick.wav" }, { "file": "snare.wav" }, { "file": "c_hihat.wav" }, { "file": "hihat.wav" } ],
  "patterns": [
    { "length": 8, "accent": "................",
      "tracks": [ { "steps": "xxxxxxxx........" }, { "steps": "................" },
                  { "steps": "................" }, { "steps": "................" } ] },
    { "length": 4,
      "tracks": [ { "steps": "................" }, { "steps": "x.x............." },
                  { "steps": "................" }, { "steps": "................" } ] } ],
  "song": [ { "pattern": 1, "repeats": 2 }, { "pattern": 2, "repeats": 3 } ] })";

TEST(SongFile, ReadsTheDocumentedShape)
{
    TempFolder folder;
    Write(folder / "song.tamboro", kDocumented);
    const auto read = ReadPattern(folder / "song.tamboro");
    // The message after << is evaluated only when the check fails, and then the variant holds the
    // string, so std::get<std::string> does not throw. Being fatal, the check also stops the test
    // before std::get<Beat> could.
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    const Beat& song = std::get<Beat>(read);
    // Fatal, since patterns[1] is indexed below.
    ASSERT_EQ(PatternCount(song), 2);
    EXPECT_EQ(song.patterns[0].length, 8);
    EXPECT_EQ(song.patterns[0].tracks[0].steps, Steps("xxxxxxxx........"));
    EXPECT_EQ(song.patterns[1].length, 4);
    EXPECT_EQ(song.patterns[1].tracks[1].steps, Steps("x.x............."));
    const std::array<bool, kStepsPerRow> none{};
    EXPECT_EQ(song.patterns[1].accent, none) << "an accent left out is none";
    // The file counts patterns from 1 and memory from 0: "pattern": 2 is read as index 1, while
    // repeats are taken as they are.
    EXPECT_EQ(song.song, (std::vector<SongEntry>{{.pattern = 0, .repeats = 2}, {.pattern = 1, .repeats = 3}}));
    // A bare file name is taken from the folder of the pattern file.
    EXPECT_EQ(song.tracks[2].file, (folder.path / "c_hihat.wav").string());
}

// Every key of a version 3 file comes back as written, and the file has the documented keys alone.
TEST(SongFile, EveryKeyRoundTripsInTheDocumentedShape)
{
    TempFolder folder;
    Beat song;
    song.tempo = 97;
    song.resolution = 0;
    song.feel.swing = 58;
    song.feel.accentDb = 3;
    song.tracks[0] = {.file = (folder.path / "kick.wav").string(), .mix = {.levelDb = -6.5, .pan = -20}};
    // A level that is absent, as opposed to a number of decibels, has to survive the trip too.
    song.tracks[1].mix = {.levelDb = std::nullopt, .mute = true};
    song.tracks[3].mix.solo = true;
    const std::array<int, kTrackCount> notes{35, 38, 42, 49};
    for (int track = 0; track < kTrackCount; ++track)
        song.tracks[track].midiNote = notes[track];
    song.midiClock = false;
    song.patterns.resize(kMaxPatterns);
    for (int index = 0; index < kMaxPatterns; ++index) {
        // Each pattern gets a length of its own, counting up from 1. Steps are filled past that
        // length as well: the first pattern is one step long, yet its first track also has indices
        // 4, 8 and 12 checked, and those must come back.
        PatternCells cells{.length = index + 1};
        for (int track = 0; track < kTrackCount; ++track) {
            // The checked steps move on by one with each track and with each pattern, so that a
            // row stored in its neighbour's place shows. In pattern index 0, track index 0 has
            // steps 0, 4, 8 and 12, and track index 1 has steps 1, 5, 9 and 13.
            for (int step = 0; step < kStepsPerRow; ++step)
                cells.tracks[track].steps[step] = (index + track * 5 + step * 3) % 4 == 0;
        }
        // Every third pattern, from index 0 on, has an accent on the step of its own index. The
        // key checks below rely on this: index 0 has an accent and index 1 has none.
        cells.accent[static_cast<std::size_t>(index)] = index % 3 == 0;
        song.patterns[index] = cells;
    }
    // The rows are out of pattern order and take in both ends of the ranges: the first and the
    // sixteenth pattern, 1 and 99 repeats.
    song.song = {{.pattern = 15, .repeats = 99}, {.pattern = 0, .repeats = 1}, {.pattern = 7, .repeats = 4}};
    ASSERT_EQ(WritePattern(song, folder / "song.tamboro", folder.path), "");

    const auto read = ReadPattern(folder / "song.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<Beat>(read), song);

    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(Contents(folder / "song.tamboro"))).object();
    // QJsonObject::keys is sorted, so the expected lists are alphabetical whatever the order in
    // the file, and an extra key fails just as a missing one does.
    EXPECT_EQ(root.keys(), (QStringList{"accent_db", "format", "midi_clock", "patterns", "resolution", "song", "swing", "tempo",
                                        "tracks", "version"}));
    EXPECT_EQ(root.value("version").toInt(), 3);
    // This track sets only a level and a pan, yet mute and solo are written beside them.
    EXPECT_EQ(root.value("tracks").toArray().at(0).toObject().keys(),
              (QStringList{"file", "level_db", "midi_note", "mute", "pan", "solo"}));
    EXPECT_EQ(root.value("patterns").toArray().at(0).toObject().keys(), (QStringList{"accent", "length", "tracks"}));
    EXPECT_EQ(root.value("patterns").toArray().at(1).toObject().keys(), (QStringList{"length", "tracks"}))
        << "a pattern without accents leaves the row out";
    EXPECT_EQ(root.value("song").toArray().at(0).toObject(), (QJsonObject{{"pattern", 16}, {"repeats", 99}}))
        << "patterns are numbered from 1";
}

// Two patterns without a song are version 3 too; a song of one pattern as well. The mix and feel keys
// stay out where they are untouched.
TEST(SongFile, SeveralPatternsOrASongMakeVersionThreeWithNothingUntouched)
{
    TempFolder folder;
    Beat twoPatterns;
    // A new Beat already has one pattern, so this makes two.
    twoPatterns.patterns.push_back({.length = 3});
    Beat songOfOne;
    songOfOne.song = {{.pattern = 0, .repeats = 2}};
    for (const Beat& pattern : {twoPatterns, songOfOne}) {
        ASSERT_EQ(WritePattern(pattern, folder / "beat.tamboro", folder.path), "");
        const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(Contents(folder / "beat.tamboro"))).object();
        EXPECT_EQ(root.value("version").toInt(), 3);
        // Each pattern carries its own length in version 3, so none may stand at the top of the
        // file.
        EXPECT_FALSE(root.contains("swing") || root.contains("accent_db") || root.contains("length"));
        // The file key is written even for a track that was given no sound.
        EXPECT_EQ(root.value("tracks").toArray().at(0).toObject().keys(), QStringList{"file"});
        const auto read = ReadPattern(folder / "beat.tamboro");
        ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
        EXPECT_EQ(std::get<Beat>(read), pattern);
    }
}

TEST(SongFile, ABadValueIsRefusedWithItsPlace)
{
    TempFolder folder;
    // Wraps both parts in a file that is otherwise valid. They go in as raw text, so a case can
    // put an object where a list belongs. An empty song string leaves the key out altogether,
    // which is not the same as passing an empty list.
    auto text = [](const std::string& patterns, const std::string& song) {
        return R"({"format": "tamboro-pattern", "version": 3, "tempo": 120, "resolution": "1/16",
            "tracks": [{"file": "a.wav"}, {"file": "b.wav"}, {"file": "c.wav"}, {"file": "d.wav"}],
            "patterns": )" + patterns + (song.empty() ? "" : ", \"song\": " + song) + "}";
    };
    // length is raw text too, so that a quoted "8" can take the place of a number. extra follows
    // straight after it and so has to begin with a comma. steps reaches track 1 only; the other
    // three rows stay valid.
    auto patternOf = [](const std::string& length, const std::string& extra = "", const std::string& steps = "................") {
        return R"({"length": )" + length + extra + R"(, "tracks": [{"steps": ")" + steps +
               R"("}, {"steps": "................"}, {"steps": "................"}, {"steps": "................"}]})";
    };
    const std::string two = "[" + patternOf("8") + ", " + patternOf("4") + "]";
    // One more than the limit of 16, each pattern valid in itself, so that only the count is
    // wrong.
    std::string seventeen = "[";
    for (int i = 0; i < 17; ++i)
        seventeen += (i > 0 ? ", " : "") + patternOf("16");
    seventeen += "]";
    // The upper bound for a song row is the number of patterns in the file, not 16: with two
    // patterns, a row asking for pattern 3 is told "from 1 to 2". Where the bad value sits in the
    // second item, the message has to say 2, which shows that the place is counted and not fixed.
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"no patterns", text("[]", ""), "patterns must hold 1 to 16 patterns"},
        {"seventeen patterns", text(seventeen, ""), "patterns must hold 1 to 16 patterns"},
        {"patterns not a list", text("{}", ""), "patterns must hold 1 to 16 patterns"},
        {"a length of 0", text("[" + patternOf("8") + ", " + patternOf("0") + "]", ""), "pattern 2: length must be a whole number from 1 to 16"},
        {"a length of 17", text("[" + patternOf("17") + "]", ""), "pattern 1: length must be a whole number from 1 to 16"},
        {"a length as text", text("[" + patternOf("\"8\"") + "]", ""), "pattern 1: length must be a whole number from 1 to 16"},
        {"a bad accent", text("[" + patternOf("8", R"(, "accent": "x")") + "]", ""), "pattern 1: accent must be 16 characters of x and ."},
        {"short steps", text("[" + patternOf("8", "", "x") + "]", ""), "pattern 1, track 1: steps must be 16 characters of x and ."},
        {"three tracks", text(R"([{"length": 8, "tracks": [{"steps": "................"}, {"steps": "................"}, {"steps": "................"}]}])", ""),
         "pattern 1: tracks must hold exactly four tracks"},
        {"a row past the patterns", text(two, R"([{"pattern": 1, "repeats": 1}, {"pattern": 3, "repeats": 1}])"),
         "song row 2: pattern must be from 1 to 2"},
        {"a row of pattern 0", text(two, R"([{"pattern": 0, "repeats": 1}])"), "song row 1: pattern must be from 1 to 2"},
        {"no repeats", text(two, R"([{"pattern": 1, "repeats": 0}])"), "song row 1: repeats must be from 1 to 99"},
        {"a hundred repeats", text(two, R"([{"pattern": 2, "repeats": 100}])"), "song row 1: repeats must be from 1 to 99"},
        {"a row that is a number", text(two, "[1]"), "song row 1: not an object with a pattern and repeats"},
        {"a song that is not a list", text(two, "{}"), "song must be a list of rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(folder / "bad.tamboro", c.text);
        EXPECT_EQ(Error(folder / "bad.tamboro"), c.reason);
    }
    Write(folder / "empty-song.tamboro", text(two, "[]"));
    EXPECT_EQ(Error(folder / "empty-song.tamboro"), "(read)") << "an empty song means pattern mode";
}

// A pattern the boxes gave a length a version 3 file cannot hold is refused before anything is written:
// the old file stays as it was.
TEST(SongFile, ALengthOutOfRangeIsRefusedBeforeWriting)
{
    TempFolder folder;
    Write(folder / "song.tamboro", kDocumented);
    Beat song;
    // One below the range. The second pattern, added next, is what makes this a version 3 file.
    song.patterns[0].length = 0;
    song.patterns.push_back({.length = 4});
    EXPECT_EQ(WritePattern(song, folder / "song.tamboro", folder.path), "pattern 1: length must be a whole number from 1 to 16");
    // The length is put right first, so that the song row is the only bad value left. Its index 2
    // means a third pattern where there are two, and the message counts from 1.
    song.patterns[0].length = 16;
    song.song = {{.pattern = 2, .repeats = 1}};
    EXPECT_EQ(WritePattern(song, folder / "song.tamboro", folder.path), "song row 1: pattern must be from 1 to 2");
    // Checked once, after both refusals, so neither of them may have touched the file.
    EXPECT_EQ(Contents(folder / "song.tamboro"), kDocumented);
}

// A step's values round-trip beside its steps, each key only on the tracks that use it, with the seed
// where a chance is below 100; a file of one pattern that uses one is version 3.
TEST(SongFile, StepValuesRoundTripWhereTheyAreUsed)
{
    TempFolder folder;
    Beat pattern;
    pattern.patterns[0].tracks[0].steps[2] = true;
    // kick refers to an element inside the vector, so no pattern may be added while it is in use:
    // growing could move the elements and leave it dangling. The later line for patterns[1] only
    // indexes.
    auto& kick = pattern.patterns.emplace_back(PatternCells{.length = 8}).tracks[0].values;
    // The lowest velocity, chance and nudge, together with the highest ratchet. The step itself is
    // not checked, so values have to be kept for unchecked steps as well.
    kick[2] = {.velocity = 1, .probability = 0, .condition = {.kind = StepCondition::Kind::Every, .pass = 3, .every = 8},
               .nudge = -50, .ratchet = 4};
    // The other ends of the ranges, with 99 as the highest chance still below 100. Index 15 lies
    // past this pattern's length of 8, and its values must come back all the same.
    kick[15] = {.velocity = 127, .probability = 99, .condition = {.kind = StepCondition::Kind::NotFirst}, .nudge = 50};
    pattern.patterns[1].tracks[2].values[0].condition = {.kind = StepCondition::Kind::First};
    // The largest unsigned 32-bit number, 2^32 - 1. It does not fit a signed int, so the check
    // below reads it as a double, which holds it exactly.
    pattern.seed = 4294967295u;
    ASSERT_EQ(WritePattern(pattern, folder / "steps.tamboro", folder.path), "");
    const auto read = ReadPattern(folder / "steps.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<Beat>(read), pattern);

    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(Contents(folder / "steps.tamboro"))).object();
    EXPECT_EQ(root.value("seed").toDouble(), 4294967295.0);
    const QJsonArray tracks = root.value("patterns").toArray().at(1).toObject().value("tracks").toArray();
    // The two steps set on this track use all five kinds of value between them, so all five keys
    // stand beside steps.
    EXPECT_EQ(tracks.at(0).toObject().keys(), (QStringList{"condition", "nudge", "probability", "ratchet", "steps", "velocity"}));
    EXPECT_EQ(tracks.at(1).toObject().keys(), QStringList{"steps"});
    EXPECT_EQ(tracks.at(2).toObject().keys(), (QStringList{"condition", "steps"}));
    EXPECT_EQ(tracks.at(0).toObject().value("condition").toArray().at(2).toString(), "3:8");
    // A step without a condition still has its entry, an empty string, so that positions in the
    // list keep matching the steps.
    EXPECT_EQ(tracks.at(0).toObject().value("condition").toArray().at(0).toString(), "");

    // The same pattern is written again with these values added, so they have to come back
    // together with the step values and the seed.
    pattern.tracks[2].mix.choke = 1;
    pattern.tracks[3].mix.choke = 1;
    // A negative tune with a fraction; track index 0 below takes the top of the range, 24.
    pattern.tracks[1].mix.tune = -11.25;
    pattern.tracks[1].mix.startMs = 15;
    pattern.tracks[1].mix.endMs = 250;
    pattern.tracks[0].mix.tune = 24;
    ASSERT_EQ(WritePattern(pattern, folder / "choke.tamboro", folder.path), "");
    const auto choked = ReadPattern(folder / "choke.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(choked)) << std::get<std::string>(choked);
    EXPECT_EQ(std::get<Beat>(choked), pattern) << "choke groups come back";
    const QJsonObject chokeRoot = QJsonDocument::fromJson(QByteArray::fromStdString(Contents(folder / "choke.tamboro"))).object();
    EXPECT_EQ(chokeRoot.value("tracks").toArray().at(2).toObject().keys(), (QStringList{"choke", "file"}))
        << "only the choke: the version 2 mix keys stay out while the mix is untouched";
    EXPECT_FALSE(chokeRoot.value("tracks").toArray().at(0).toObject().contains("choke")) << "none is not written";
    // Tune, start and end are each written by themselves: they do not bring out level_db, mute,
    // pan or solo.
    EXPECT_EQ(chokeRoot.value("tracks").toArray().at(1).toObject().keys(), (QStringList{"end_ms", "file", "start_ms", "tune"}));

    // A single pattern without a song, so nothing but the velocity of 64 calls for version 3.
    Beat one;
    one.patterns[0].tracks[3].steps[0] = true;
    one.patterns[0].tracks[3].values[0].velocity = 64;
    ASSERT_EQ(WritePattern(one, folder / "one.tamboro", folder.path), "");
    const QJsonObject oneRoot = QJsonDocument::fromJson(QByteArray::fromStdString(Contents(folder / "one.tamboro"))).object();
    EXPECT_EQ(oneRoot.value("version").toInt(), 3) << "step values live in version 3";
    EXPECT_FALSE(oneRoot.contains("seed")) << "no chance below 100: no seed";
    const auto back = ReadPattern(folder / "one.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(back)) << std::get<std::string>(back);
    EXPECT_EQ(std::get<Beat>(back).patterns[0].tracks[3].values[0].velocity, 64);
}

TEST(SongFile, ABadStepValueNamesThePatternTheTrackTheKeyAndTheStep)
{
    TempFolder folder;
    // second lands inside track 2 of pattern 2, right after its steps, and so begins with a comma;
    // top lands before the tracks key and so ends with one. With both empty the file is valid, and
    // the tune, start_ms and end_ms cases start from that.
    auto text = [](const std::string& second, const std::string& top = "") {
        return R"({"format": "tamboro-pattern", "version": 3, "tempo": 120, "resolution": "1/16", )" + top + R"(
            "tracks": [{"file": "a.wav"}, {"file": "b.wav"}, {"file": "c.wav"}, {"file": "d.wav"}],
            "patterns": [{"length": 4, "tracks": [{"steps": "................"}, {"steps": "................"},
                                                  {"steps": "................"}, {"steps": "................"}]},
                         {"length": 4, "tracks": [{"steps": "................"}, {"steps": "................" )" +
               second + R"(}, {"steps": "................"}, {"steps": "................"}]}]})";
    };
    // Builds a list of sixteen with value at index at and harmless entries elsewhere: empty
    // strings when value is quoted, otherwise 1, which lies in the range of velocity, probability,
    // nudge and ratchet alike. The default index 4 is step 5 in the messages. An index past 15
    // places value nowhere and leaves sixteen harmless entries.
    auto sixteen = [](const std::string& value, int at = 4) {
        std::string list = "[";
        for (int step = 0; step < 16; ++step)
            list += (step > 0 ? ", " : "") + (step == at ? value : std::string(value[0] == '"' ? "\"\"" : "1"));
        return list + "]";
    };
    // The "a number" case needs a mixed list: an index of 99 gives sixteen empty strings, and
    // replace(1, 2, "1") swaps the first pair of quotes, just after the bracket, for 1, so step 1
    // is named. The tune, start_ms and end_ms cases replace the 17 characters of {"file": "a.wav"}
    // with a longer object. If that text changes in the template, change it here too: when find
    // comes back with npos, replace throws.
    const struct {
        const char* what;
        std::string text;
        // Numbers are tried just outside their limits, such as nudge at -51 and 51 for -50 to 50,
        // or a seed of 4294967296, which is 2^32. Of the conditions, 3:2 has A above B and 1:9 has
        // B above 8. An end_ms of 20 with a start_ms of 20 shows that equal is refused too.
        const char* reason;
    } cases[] = {
        {"velocity 0", text(", \"velocity\": " + sixteen("0")), "pattern 2, track 2, step 5: velocity must be a whole number from 1 to 127"},
        {"velocity 128", text(", \"velocity\": " + sixteen("128")), "pattern 2, track 2, step 5: velocity must be a whole number from 1 to 127"},
        {"probability 101", text(", \"probability\": " + sixteen("101")), "pattern 2, track 2, step 5: probability must be a whole number from 0 to 100"},
        {"nudge 51", text(", \"nudge\": " + sixteen("51")), "pattern 2, track 2, step 5: nudge must be a whole number from -50 to 50"},
        {"nudge -51", text(", \"nudge\": " + sixteen("-51")), "pattern 2, track 2, step 5: nudge must be a whole number from -50 to 50"},
        {"a fraction", text(", \"nudge\": " + sixteen("2.5")), "pattern 2, track 2, step 5: nudge must be a whole number from -50 to 50"},
        {"ratchet 5", text(", \"ratchet\": " + sixteen("5")), "pattern 2, track 2, step 5: ratchet must be a whole number from 1 to 4"},
        {"ratchet 0", text(", \"ratchet\": " + sixteen("0")), "pattern 2, track 2, step 5: ratchet must be a whole number from 1 to 4"},
        {"fifteen velocities", text(", \"velocity\": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]"),
         "pattern 2, track 2: velocity must hold 16 whole numbers"},
        {"3:2", text(", \"condition\": " + sixteen("\"3:2\"")), "pattern 2, track 2, step 5: condition must be \"\", \"A:B\" (1 to 8, A at most B), \"first\" or \"!first\""},
        {"1:9", text(", \"condition\": " + sixteen("\"1:9\"")), "pattern 2, track 2, step 5: condition must be \"\", \"A:B\" (1 to 8, A at most B), \"first\" or \"!first\""},
        {"last", text(", \"condition\": " + sixteen("\"last\"")), "pattern 2, track 2, step 5: condition must be \"\", \"A:B\" (1 to 8, A at most B), \"first\" or \"!first\""},
        {"a number", text(", \"condition\": " + sixteen("\"\"", 99).replace(1, 2, "1")), "pattern 2, track 2, step 1: condition must be \"\", \"A:B\" (1 to 8, A at most B), \"first\" or \"!first\""},
        {"a negative seed", text("", "\"seed\": -1,"), "seed must be a whole number from 0 to 4294967295"},
        {"choke 5", R"({"format": "tamboro-pattern", "version": 3, "tempo": 120, "resolution": "1/16",
            "tracks": [{"file": "a.wav"}, {"file": "b.wav", "choke": 5}, {"file": "c.wav"}, {"file": "d.wav"}],
            "patterns": [{"length": 4, "tracks": [{"steps": "................"}, {"steps": "................"},
                                                  {"steps": "................"}, {"steps": "................"}]}]})",
         "track 2: choke must be a whole number from 0 to 4"},
        {"tune 24.5", text("", "").replace(text("", "").find(R"({"file": "a.wav"})"), 17, R"({"file": "a.wav", "tune": 24.5})"),
         "track 1: tune must be a number from -24 to 24"},
        {"start_ms -1", text("", "").replace(text("", "").find(R"({"file": "a.wav"})"), 17, R"({"file": "a.wav", "start_ms": -1})"),
         "track 1: start_ms must be a whole number from 0"},
        {"end_ms at start_ms", text("", "").replace(text("", "").find(R"({"file": "a.wav"})"), 17, R"({"file": "a.wav", "start_ms": 20, "end_ms": 20})"),
         "track 1: end_ms must be a whole number more than start_ms, or null for the sound's end"},
        {"a seed past 32 bits", text("", "\"seed\": 4294967296,"), "seed must be a whole number from 0 to 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The one file is overwritten for each case, so a case reads its own text only.
        Write(folder / "bad.tamboro", c.text);
        EXPECT_EQ(Error(folder / "bad.tamboro"), c.reason);
    }
}

} // namespace
