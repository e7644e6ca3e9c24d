/*
 * Checks that a beat survives being written to a pattern file and read back, and that bad files
 * are refused with a reason. Two results steer the checks: ReadPattern gives a variant that holds
 * either a Beat or the reason as text, and WritePattern gives a text that is empty on success. The
 * reading tests feed hand-made JSON, while the writing tests save a Beat into a TempFolder, look
 * at the bytes with Contents and then read the file back.
 */
#include "sequencer/PatternFile.h"

#include "../FileContents.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Turns both outcomes of ReadPattern into one text. "(read)" stands for an accepted file, so a
// case that should have been refused fails with a readable message instead of an exception from
// std::get.
std::string Error(const fs::path& file)
{
    const auto read = ReadPattern(file);
    return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : std::string("(read)");
}

// A valid pattern file with one field replaced by `replacement` (the text after the key).
std::string PatternText(const std::string& key = "", const std::string& replacement = "")
{
    std::string fields[][2] = {
        {"format", "\"tamboro-pattern\""}, {"version", "1"}, {"tempo", "120"}, {"length", "16"},
        {"resolution", "\"1/16\""},
        {"tracks", R"([{"file": "kick.wav", "steps": "x..............."},
                       {"file": "snare.wav", "steps": "................"},
                       {"file": "c_hihat.wav", "steps": "................"},
                       {"file": "hihat.wav", "steps": "................"}])"},
    };
    std::string text = "{";
    for (auto& [name, value] : fields) {
        if (name == key)
            value = replacement;
        // An empty value drops its field. The comma depends on the text built so far and not on
        // the field's position, so PatternText("format", "") begins with {"version": 1 and no
        // stray comma. The default key "" equals no field name and leaves the document valid.
        if (!value.empty())
            text += (text.size() > 1 ? ", \"" : "\"") + name + "\": " + value;
    }
    return text + ", \"comment\": \"unknown keys are ignored\"}";
}

TEST(PatternFile, ReadsTheDocumentedShape)
{
    TempFolder folder;
    Write(folder / "beat.tamboro", PatternText());
    const auto read = ReadPattern(folder / "beat.tamboro");
    // The message is evaluated only when the assertion fails, which is just when the variant holds
    // the text. For a pattern that was read, this std::get would throw.
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    const Beat& pattern = std::get<Beat>(read);
    EXPECT_EQ(pattern.tempo, 120);
    EXPECT_EQ(pattern.patterns[0].length, 16);
    // The file spells the resolution as text and the beat holds a number: "1/16" reads as 1.
    EXPECT_EQ(pattern.resolution, 1);
    EXPECT_EQ(pattern.tracks[0].file, (folder.path / "kick.wav").string()) << "relative to the pattern's folder";
    EXPECT_TRUE(pattern.patterns[0].tracks[0].steps[0]);
    EXPECT_FALSE(pattern.patterns[0].tracks[0].steps[1]);
    EXPECT_EQ(pattern.tracks[3].file, (folder.path / "hihat.wav").string());
}

TEST(PatternFile, BadFilesAreRefusedWithTheirReason)
{
    TempFolder folder;
    fs::create_directory(folder.path / "folder.tamboro");
    const std::string threeTracks = R"([{"file": "a.wav", "steps": "................"},
        {"file": "b.wav", "steps": "................"}, {"file": "c.wav", "steps": "................"}])";
    // The third row has 15 characters, the others 16. Reasons count tracks from 1, so this one is
    // reported as track 3.
    const std::string shortSteps = R"([{"file": "a.wav", "steps": "................"},
        {"file": "b.wav", "steps": "................"}, {"file": "c.wav", "steps": "..............."},
        {"file": "d.wav", "steps": "................"}])";
    // Some values sit right at an edge: 2147483648 is one more than a signed 32-bit int holds, and
    // 16.5 is a JSON number but not a whole one. The file over 1 MiB is a valid document followed
    // by 1048576 spaces; JSON allows blanks at the end, so only its size can get it refused.
    const struct {
        const char* name;
        std::string text; // empty: the file is made otherwise, or not at all
        const char* reason;
    } cases[] = {
        {"not JSON", "tempo = 120", "not a Tamboro pattern"},
        {"wrong format tag", PatternText("format", "\"some-pattern\""), "not a Tamboro pattern"},
        {"no format tag", PatternText("format", ""), "not a Tamboro pattern"},
        {"newer version", PatternText("version", "5"), "version 5 is newer than this program reads"},
        {"three tracks", PatternText("tracks", threeTracks), "exactly four tracks"},
        {"15-character steps", PatternText("tracks", shortSteps), "track 3: steps must be 16 characters of x and ."},
        {"tempo as a string", PatternText("tempo", "\"120\""), "tempo must be a whole number"},
        {"tempo past 32 bits", PatternText("tempo", "2147483648"), "tempo must be a whole number"},
        {"length with a fraction", PatternText("length", "16.5"), "length must be a whole number"},
        {"unknown resolution", PatternText("resolution", "\"1/64\""), "resolution must be one of"},
        {"over 1 MiB", PatternText() + std::string(1024 * 1024, ' '), "larger than 1 MiB"},
        {"folder", "", "folder"},
        {"missing", "", "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = std::string(c.name) == "folder" ? folder.path / "folder.tamboro" : folder.path / (std::string(c.name) + ".tamboro");
        if (!c.text.empty())
            Write(file, c.text);
        EXPECT_NE(Error(file).find(c.reason), std::string::npos) << Error(file);
    }
}

// Window → file → a fresh window: the same beat, with sounds beside the pattern following it when the
// folder moves and sounds elsewhere staying where they are.
TEST(PatternFile, RoundTripKeepsTheBeatAndFollowsAMovedFolder)
{
    TempFolder place;
    const fs::path work = place.path / "work";
    const fs::path outside = place.path / "library";
    fs::create_directories(work / "sounds");
    fs::create_directories(outside);
    Beat pattern;
    // Neither the writer nor the reader may clamp these: both numbers must come back unchanged.
    // 2147483647 is the largest signed 32-bit int, one below the value that is refused as a tempo.
    pattern.tempo = -999;
    pattern.patterns[0].length = 2147483647;
    pattern.resolution = 3;
    pattern.tracks[0].file = (work / "sounds/kick.wav").string(); // inside, by full path
    pattern.tracks[1].file = "snare.wav";                         // relative to the working folder: inside
    pattern.tracks[2].file = (outside / "hat.wav").string();      // outside: stays absolute
    pattern.tracks[3].file = "";
    for (int track = 0; track < kTrackCount; ++track) {
        // Gives each row its own steps, so that swapped or shifted rows would show: index 0 gets
        // steps 0, 5, 10 and 15, and index 1 gets 1, 6 and 11, as 1 * 7 + 1 * 3 = 10 is a multiple
        // of 5.
        for (int step = 0; step < kStepsPerRow; ++step)
            pattern.patterns[0].tracks[track].steps[step] = (track * 7 + step * 3) % 5 == 0;
    }
    // The last argument is the folder that relative sounds in the beat are taken from. With `work`
    // there, "snare.wav" means a file beside the pattern.
    ASSERT_EQ(WritePattern(pattern, work / "beat.tamboro", work), "");
    const std::string written = Contents(work / "beat.tamboro");
    EXPECT_NE(written.find("\"sounds/kick.wav\""), std::string::npos) << written;

    // After the rename a full path into the old `work` would lead nowhere, so only sounds kept
    // relative to the pattern can come back under "moved".
    fs::rename(work, place.path / "moved");
    const auto read = ReadPattern(place.path / "moved/beat.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    const Beat& back = std::get<Beat>(read);
    EXPECT_EQ(back.tempo, pattern.tempo);
    EXPECT_EQ(back.patterns[0].length, pattern.patterns[0].length);
    EXPECT_EQ(back.resolution, pattern.resolution);
    EXPECT_EQ(back.tracks[0].file, (place.path / "moved/sounds/kick.wav").string());
    EXPECT_EQ(back.tracks[1].file, (place.path / "moved/snare.wav").string());
    EXPECT_EQ(back.tracks[2].file, (outside / "hat.wav").string());
    EXPECT_EQ(back.tracks[3].file, "");
    for (int track = 0; track < kTrackCount; ++track)
        EXPECT_EQ(back.patterns[0].tracks[track].steps, pattern.patterns[0].tracks[track].steps) << "track " << track + 1;
}

// Version 2: every key of the feel, the mix and MIDI comes back as written.
TEST(PatternFile, FeelMixAndMidiRoundTrip)
{
    TempFolder folder;
    Beat pattern;
    pattern.feel.swing = 66.7;
    pattern.patterns[0].accent[0] = pattern.patterns[0].accent[4] = pattern.patterns[0].accent[15] = true;
    pattern.feel.accentDb = 12;
    pattern.tracks[0].mix = {.levelDb = -60.0, .pan = -100, .mute = true, .solo = false};
    pattern.tracks[1].mix = {.levelDb = std::nullopt, .pan = 100, .mute = false, .solo = true};
    pattern.tracks[2].mix = {.levelDb = 6.0, .pan = 37, .mute = true, .solo = true};
    pattern.tracks[3].mix = {.levelDb = -0.5};
    // 0 and 127 are the ends of the range. 42 is track 3's default, so it is left out of the file
    // and still has to come back.
    const std::array<int, kTrackCount> notes{0, 127, 42, 81};
    for (int track = 0; track < kTrackCount; ++track)
        pattern.tracks[track].midiNote = notes[track];
    pattern.midiClock = false;
    ASSERT_EQ(WritePattern(pattern, folder / "beat.tamboro", folder.path), "");
    const std::string written = Contents(folder / "beat.tamboro");
    EXPECT_NE(written.find("\"version\": 2"), std::string::npos) << written;
    EXPECT_NE(written.find("\"level_db\": null"), std::string::npos) << "off is written as null";
    EXPECT_NE(written.find("\"accent\": \"x...x..........x\""), std::string::npos) << written;

    const auto read = ReadPattern(folder / "beat.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    const Beat& back = std::get<Beat>(read);
    EXPECT_EQ(back.feel, pattern.feel);
    EXPECT_EQ(back.patterns[0].accent, pattern.patterns[0].accent);
    for (int track = 0; track < kTrackCount; ++track) {
        EXPECT_EQ(back.tracks[track].mix, pattern.tracks[track].mix) << "track " << track + 1;
        EXPECT_EQ(back.tracks[track].midiNote, notes[track]) << "track " << track + 1;
    }
    EXPECT_FALSE(back.midiClock);
}

// The MIDI keys are written only where they differ from the defaults, each track against its own, and
// one of them alone makes the file version 2.
TEST(PatternFile, MidiKeysAreWrittenOnlyWhereTheyDiffer)
{
    TempFolder folder;
    struct Midi {
        std::array<int, kTrackCount> notes = kDefaultMidiNotes;
        bool clock = true;
    };
    // The notes that count as unchanged are 36, 38, 42 and 46, each for its own track. In the last
    // case track 1 has 38 and track 4 has 36: both are defaults, but of other tracks, so both must
    // be written, while tracks 2 and 3 hold their own and are left out.
    const struct {
        const char* name;
        Midi midi;
        int version;
        std::array<bool, kTrackCount> noteWritten;
    } cases[] = {
        {"defaults", {}, 1, {}},
        {"clock off", {.clock = false}, 2, {}},
        {"track 3's note", {.notes = {36, 38, 49, 46}}, 2, {false, false, true, false}},
        {"another track's default", {.notes = {38, 38, 42, 36}}, 2, {true, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Beat pattern;
        for (int track = 0; track < kTrackCount; ++track)
            pattern.tracks[track].midiNote = c.midi.notes[track];
        pattern.midiClock = c.midi.clock;
        ASSERT_EQ(WritePattern(pattern, folder / "beat.tamboro", folder.path), "");
        const QByteArray written = QByteArray::fromStdString(Contents(folder / "beat.tamboro"));
        const QJsonObject root = QJsonDocument::fromJson(written).object();
        EXPECT_EQ(root.value("version").toInt(), c.version);
        EXPECT_EQ(root.contains("midi_clock"), !c.midi.clock);
        for (int track = 0; track < kTrackCount; ++track) {
            const QJsonObject written = root.value("tracks").toArray().at(track).toObject();
            EXPECT_EQ(written.contains("midi_note"), c.noteWritten[track]) << "track " << track + 1;
        }
        const auto read = ReadPattern(folder / "beat.tamboro");
        ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
        const Beat& back = std::get<Beat>(read);
        for (int track = 0; track < kTrackCount; ++track)
            EXPECT_EQ(back.tracks[track].midiNote, c.midi.notes[track]) << "track " << track + 1;
        EXPECT_EQ(back.midiClock, c.midi.clock);
    }
}

// A pattern that uses none of the feel or the mix is written as version 1, byte for byte as before.
TEST(PatternFile, AnUntouchedMixWritesVersionOneAsBefore)
{
    TempFolder folder;
    Beat pattern;
    pattern.tracks[0].file = (folder.path / "kick.wav").string();
    pattern.patterns[0].tracks[0].steps[0] = true;
    pattern.tracks[1].file = (folder.path / "snare.wav").string();
    ASSERT_EQ(WritePattern(pattern, folder / "beat.tamboro", folder.path), "");
    // The whole text is compared, including the alphabetical order of the keys, the indent of four
    // blanks and the newline at the end. A change to any of these fails here, even where
    // ReadPattern would still take the file.
    EXPECT_EQ(Contents(folder / "beat.tamboro"), R"({
    "format": "tamboro-pattern",
    "length": 16,
    "resolution": "1/16",
    "tempo": 120,
    "tracks": [
        {
            "file": "kick.wav",
            "steps": "x..............."
        },
        {
            "file": "snare.wav",
            "steps": "................"
        },
        {
            "file": "",
            "steps": "................"
        },
        {
            "file": "",
            "steps": "................"
        }
    ],
    "version": 1
}
)");
}

// A version 2 value out of range is refused with a reason that names its key; in version 1 the keys
// mean nothing and are passed over, as every unknown key is.
TEST(PatternFile, BadFeelMixAndMidiValuesNameTheirKey)
{
    TempFolder folder;
    // Joins raw pieces of JSON. `top` stands before the "tracks" key and has to end with a comma;
    // `track` follows the steps of the first track and has to begin with one. Both may be empty,
    // and reasons for `track` name track 1.
    auto text = [](const std::string& version, const std::string& top, const std::string& track) {
        return R"({"format": "tamboro-pattern", "version": )" + version +
               R"(, "tempo": 120, "length": 16, "resolution": "1/16", )" + top + R"( "tracks": [
            {"file": "a.wav", "steps": "................" )" + track + R"(},
            {"file": "b.wav", "steps": "................"}, {"file": "c.wav", "steps": "................"},
            {"file": "d.wav", "steps": "................"}]})";
    };
    // The numbers out of range lie just past an end, such as 49.9 and 75.1 for 50 to 75. Pan 0.5
    // is within its range and refused for its fraction. Values of the wrong type, like "60" or a
    // mute of 1, are refused and not converted.
    const struct {
        const char* top;
        const char* track;
        const char* reason;
    } cases[] = {
        {R"("swing": 49.9,)", "", "swing must be a number from 50 to 75"},
        {R"("swing": 75.1,)", "", "swing must be a number from 50 to 75"},
        {R"("swing": "60",)", "", "swing must be a number from 50 to 75"},
        {R"("accent": "x",)", "", "accent must be 16 characters of x and ."},
        {R"("accent": "x..............o",)", "", "accent must be 16 characters of x and ."},
        {R"("accent_db": -1,)", "", "accent_db must be a number from 0 to 12"},
        {R"("accent_db": 12.5,)", "", "accent_db must be a number from 0 to 12"},
        {"", R"(, "level_db": -60.5)", "track 1: level_db must be a number from -60 to 6, or null for off"},
        {"", R"(, "level_db": 6.5)", "track 1: level_db must be a number from -60 to 6, or null for off"},
        {"", R"(, "level_db": "off")", "track 1: level_db must be a number from -60 to 6, or null for off"},
        {"", R"(, "pan": 101)", "track 1: pan must be a whole number from -100 to 100"},
        {"", R"(, "pan": 0.5)", "track 1: pan must be a whole number from -100 to 100"},
        {"", R"(, "mute": 1)", "track 1: mute must be true or false"},
        {"", R"(, "solo": "yes")", "track 1: solo must be true or false"},
        {"", R"(, "midi_note": 128)", "track 1: midi_note must be a whole number from 0 to 127"},
        {"", R"(, "midi_note": -1)", "track 1: midi_note must be a whole number from 0 to 127"},
        {"", R"(, "midi_note": 36.5)", "track 1: midi_note must be a whole number from 0 to 127"},
        {"", R"(, "midi_note": "36")", "track 1: midi_note must be a whole number from 0 to 127"},
        {R"("midi_clock": "yes",)", "", "midi_clock must be true or false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.top) + c.track);
        Write(folder / "bad.tamboro", text("2", c.top, c.track));
        EXPECT_EQ(Error(folder / "bad.tamboro"), c.reason);
        // The same bad value in a document that differs only in its version number, so the version
        // alone decides whether the key is looked at.
        Write(folder / "old.tamboro", text("1", c.top, c.track));
        EXPECT_EQ(Error(folder / "old.tamboro"), "(read)") << "version 1 passes over the new keys";
    }
}

// Relative sounds belong to the folder the pattern really lies in, reached through a link or not, and a
// sound from the kit is kept by its bare name, so that the pattern plays wherever the kit is installed.
TEST(PatternFile, SoundsAreRelativeToTheRealFolderOrTheKit)
{
    TempFolder place;
    const fs::path real = place.path / "real";
    const fs::path kit = place.path / "kit";
    fs::create_directories(real);
    fs::create_directories(kit);
    fs::create_directories(place.path / "links");
    // Sets up three situations for the names in PatternText: snare.wav lies both beside the
    // pattern and in the kit, kick.wav only in the kit, and the two hi-hats in neither.
    Write(real / "snare.wav", "a sound");
    Write(kit / "kick.wav", "the kit's kick");
    Write(kit / "snare.wav", "the kit's snare, which the pattern's own hides");
    std::string text = PatternText();
    Write(real / "real.tamboro", text);
    // A relative link is resolved from the folder that holds it, hence the step up from `links`.
    // No sound lies in `links`, so a reader that took that for the pattern's folder would settle
    // on the kit's snare.wav.
    fs::create_symlink("../real/real.tamboro", place.path / "links/link.tamboro");

    const auto read = ReadPattern(place.path / "links/link.tamboro", {kit});
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    const Beat& pattern = std::get<Beat>(read);
    EXPECT_EQ(pattern.tracks[0].file, (kit / "kick.wav").string());
    EXPECT_EQ(pattern.tracks[1].file, (real / "snare.wav").string());
    EXPECT_EQ(pattern.tracks[2].file, (real / "c_hihat.wav").string()) << "missing everywhere: named beside it";

    // Saves through the link. The beat holds full paths by now, so the writer has to find out
    // which of them lie in the kit or beside the real pattern and cut those down to bare names.
    ASSERT_EQ(WritePattern(pattern, place.path / "links/link.tamboro", place.path, {kit}), "");
    // symlink_status looks at the link without following it. A save that put a new file in the
    // link's place would show up here, and would leave the real pattern unchanged.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(place.path / "links/link.tamboro")));
    const std::string written = Contents(real / "real.tamboro");
    for (const char* name : {"\"kick.wav\"", "\"snare.wav\"", "\"c_hihat.wav\""})
        EXPECT_NE(written.find(name), std::string::npos) << name << " in " << written;
    EXPECT_EQ(written.find(place.path.string()), std::string::npos) << written;
}

// A save that cannot finish leaves the old file byte for byte.
TEST(PatternFile, AFailedSaveLeavesTheOldFile)
{
    TempFolder folder;
    // The temporary file beside a name of the longest length cannot be made, even by root.
    const fs::path longest = folder.path / (std::string(251, 'p') + ".tam");
    // 251 letters and ".tam" make 255 bytes, the longest file name that common Linux file systems
    // take. This file can still be made, but one with anything added to its name cannot.
    Write(longest, "the old pattern");
    EXPECT_NE(WritePattern(Beat{}, longest, folder.path), "");
    EXPECT_EQ(Contents(longest), "the old pattern");

    if (::geteuid() != 0) { // root may write into a read-only folder
        const fs::path locked = folder.path / "locked";
        fs::create_directory(locked);
        Write(locked / "beat.tamboro", "the old pattern");
        // Without write permission on the folder no file can be added to it, though the pattern
        // inside stays writable. A save that wrote over the old file in place would get through
        // and be caught by the checks below.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_NE(WritePattern(Beat{}, locked / "beat.tamboro", folder.path), "");
        EXPECT_EQ(Contents(locked / "beat.tamboro"), "the old pattern");
        // Gives the permissions back so that the folder's contents can be deleted again
        // afterwards.
        fs::permissions(locked, fs::perms::owner_all);
    }
    // No temporary file is left behind.
    int entries = 0;
    // Leaves out `locked`, which exists only when the test does not run as root, so the count is 1
    // either way: the pattern with the long name.
    for (const auto& entry : fs::directory_iterator(folder.path))
        entries += entry.path().filename() == "locked" ? 0 : 1;
    EXPECT_EQ(entries, 1);
}

} // namespace
