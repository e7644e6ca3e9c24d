// Files of version 4: up to 32 tracks, each with its own name and, in each pattern, its own length, the
// humanize and choke groups to 16; every key back as written, a four-track beat without them written as
// before, and a bad value refused with its place.
#include "sequencer/PatternFile.h"

#include "../FileContents.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace {

namespace fs = std::filesystem;

// Makes accepted and refused files comparable in the same way: "(read)" can stand in a table as
// the expected text, so valid and bad cases run through one loop.
std::string Error(const fs::path& file)
{
    const auto read = ReadPattern(file);
    return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : std::string("(read)");
}

// Shows what the file itself holds, apart from what ReadPattern makes of it. Text that is not a
// JSON object gives an empty object, so a spoilt file fails as missing keys and not as a crash.
QJsonObject Root(const fs::path& file)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(Contents(file))).object();
}

// A beat of `tracks` tracks, every pattern with a row for each.
Beat BeatOf(int tracks, int patterns = 1)
{
    Beat beat;
    beat.tracks.resize(static_cast<std::size_t>(tracks));
    // Tracks are counted from 1 for DefaultMidiNote and from 0 in the vector. With every note at
    // its track's own default, no midi_note is written unless a test changes one.
    for (int track = 1; track <= tracks; ++track)
        beat.tracks[static_cast<std::size_t>(track - 1)].midiNote = DefaultMidiNote(track);
    // Replaces the patterns of a default beat. Each gets as many rows as there are tracks, because
    // WritePattern refuses a pattern whose row count differs; with 0 tracks the rows are empty
    // too, which is a beat it must refuse.
    beat.patterns.assign(static_cast<std::size_t>(patterns), PatternCells{.tracks = std::vector<TrackSteps>(beat.tracks.size())});
    return beat;
}

// Every new key at its edge, on 32 tracks in three patterns, comes back as written; each is in the file
// only where it is not its default.
TEST(PatternFileVersion4, EveryKeyRoundTrips)
{
    TempFolder folder;
    Beat beat = BeatOf(kMaxTracks, 3);
    beat.humanize = {.timingMs = kMaxHumanizeMs, .velocityPercent = kMaxHumanizeVelocity};
    for (int track = 1; track <= kMaxTracks; ++track) {
        BeatTrack& written = beat.tracks[static_cast<std::size_t>(track - 1)];
        written.file = (folder.path / ("sound" + std::to_string(track) + ".wav")).string();
        // Runs through every group and through none: tracks 1 to 16 get choke 1 to 16, track 17
        // gets 17 % 17 = 0, and tracks 18 to 32 start again at 1.
        written.mix.choke = track % (kMaxChokeGroup + 1);
        if (track % 3 == 0)
            written.name = "Tom " + std::to_string(track) + " \xc3\xa9";
        // The note has to differ from the track's own default, or the key would be left out and
        // the check for midi_note further down would fail. Track 4 gets 127 - 4 = 123.
        if (track % 4 == 0)
            written.midiNote = kMaxMidiNote - track;
        for (int pattern = 0; pattern < 3; ++pattern) {
            TrackSteps& row = beat.patterns[static_cast<std::size_t>(pattern)].tracks[static_cast<std::size_t>(track - 1)];
            row.steps[static_cast<std::size_t>((track + pattern) % kStepsPerRow)] = true;
            // A length of 0 means that the row follows its pattern; any other comes out from 1 to
            // 16. In the second pattern, index 1, track 4 gives (4 + 1) % 5 = 0 and follows, while
            // track 1 gives (1 * 7 + 1) % 16 + 1 = 9.
            row.length = (track + pattern) % 5 == 0 ? 0 : (track * 7 + pattern) % kStepsPerRow + 1;
        }
    }
    beat.patterns[1].length = 7;
    beat.patterns[2].length = 1;
    beat.song = {{.pattern = 2, .repeats = 3}, {.pattern = 0, .repeats = 1}};
    // What the document never holds: a length equal to its pattern's (track 3 in pattern 2, among
    // others) and a name equal to its sound's. They are left out of the file, and read back as following.
    beat.patterns[0].tracks[1].length = kDefaultLength;
    // Track 5 plays sound5.wav, and a name is compared with the file's name without its extension.
    // The loop gave this track no name, as 5 is not a multiple of 3.
    beat.tracks[4].name = "sound5";
    ASSERT_EQ(WritePattern(beat, folder / "beat.tamboro", folder.path), "");

    // The beat as it should come back: the same, except that a row as long as its pattern becomes
    // 0 and the name equal to its sound's becomes empty. The loop covers every row, since the
    // lengths worked out above also meet their pattern's by chance.
    Beat expected = beat;
    for (PatternCells& cells : expected.patterns) {
        for (TrackSteps& row : cells.tracks)
            row.length = row.length == cells.length ? 0 : row.length;
    }
    expected.tracks[4].name.clear();
    const auto read = ReadPattern(folder / "beat.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<Beat>(read), expected);

    // The comparison above cannot tell a key that was left out from a default that was written, so
    // the rest looks at the JSON itself.
    const QJsonObject root = Root(folder / "beat.tamboro");
    EXPECT_EQ(root.value("version").toInt(), 4);
    // Plain numbers and not the constants used above, so that a changed limit shows here as a
    // change to what files hold.
    EXPECT_EQ(root.value("humanize_ms").toInt(), 20);
    EXPECT_EQ(root.value("humanize_velocity").toInt(), 50);
    const QJsonArray tracks = root.value("tracks").toArray();
    ASSERT_EQ(tracks.size(), kMaxTracks);
    for (int track = 1; track <= kMaxTracks; ++track) {
        SCOPED_TRACE("track " + std::to_string(track));
        const QJsonObject written = tracks.at(track - 1).toObject();
        // Holds for track 5 as well: its name "sound5" is dropped, and 5 % 3 is not 0.
        EXPECT_EQ(written.contains("name"), track % 3 == 0);
        EXPECT_EQ(written.contains("midi_note"), track % 4 == 0) << "the default is the track's own";
        EXPECT_EQ(written.contains("choke"), track % (kMaxChokeGroup + 1) != 0);
    }
    EXPECT_EQ(tracks.at(15).toObject().value("choke").toInt(), 16);
    const QJsonArray second = root.value("patterns").toArray().at(1).toObject().value("tracks").toArray();
    EXPECT_EQ(second.at(0).toObject().keys(), (QStringList{"length", "steps"}));
    EXPECT_EQ(second.at(0).toObject().value("length").toInt(), 9);
    // Track 4 was given 0 by the loop. Track 3, checked next, was given (3 * 7 + 1) % 16 + 1 = 7,
    // which is what this pattern's length was set to, so it is left out as well.
    EXPECT_EQ(second.at(3).toObject().keys(), QStringList{"steps"}) << "a track that follows its pattern";
    EXPECT_EQ(second.at(2).toObject().keys(), QStringList{"steps"}) << "7 is the pattern's own length";
    EXPECT_EQ(root.value("patterns").toArray().at(0).toObject().value("tracks").toArray().at(1).toObject().keys(),
              QStringList{"steps"});
}

// Each of the new settings alone makes a four-track beat version 4; none of them, or one at the value
// that means "as before", leaves it the version it was.
TEST(PatternFileVersion4, OnlyABeatThatNeedsItIsVersionFour)
{
    TempFolder folder;
    // Several cases come in pairs around the border. Choke 4 still fits version 3 and choke 5 does
    // not; a name or a length counts only if it differs from what it would follow. A track without
    // a sound has no name to follow, so any name there has to be written. Fewer than four tracks
    // need version 4 just as more do.
    const struct {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything. Each gets
        // a fresh default Beat, and no case sees another's change.
        void (*change)(Beat&);
        int version;
    } cases[] = {
        {"nothing", [](Beat&) {}, 1},
        {"a name", [](Beat& beat) { beat.tracks[2].name = "Closed"; }, 4},
        {"a name on a track without a sound", [](Beat& beat) { beat.tracks[0].name = "Kick"; }, 4},
        {"a name that is its sound's", [](Beat& beat) { beat.tracks[0].file = "kick.wav", beat.tracks[0].name = "kick"; }, 1},
        {"a kit's instrument", [](Beat& beat) { beat.tracks[3].kit = "GMRockKit", beat.tracks[3].instrument = "Kick"; }, 4},
        {"a track's length", [](Beat& beat) { beat.patterns[0].tracks[3].length = 3; }, 4},
        {"a track's length that is its pattern's", [](Beat& beat) { beat.patterns[0].tracks[3].length = kDefaultLength; }, 1},
        {"humanize timing", [](Beat& beat) { beat.humanize.timingMs = 1; }, 4},
        {"humanize velocity", [](Beat& beat) { beat.humanize.velocityPercent = 1; }, 4},
        {"choke 4", [](Beat& beat) { beat.tracks[1].mix.choke = 4; }, 3},
        {"choke 5", [](Beat& beat) { beat.tracks[1].mix.choke = 5; }, 4},
        {"five tracks", [](Beat& beat) { beat = BeatOf(5); }, 4},
        {"three tracks", [](Beat& beat) { beat = BeatOf(3); }, 4},
        {"one track", [](Beat& beat) { beat = BeatOf(1); }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Beat beat;
        c.change(beat);
        ASSERT_EQ(WritePattern(beat, folder / "beat.tamboro", folder.path), "");
        EXPECT_EQ(Root(folder / "beat.tamboro").value("version").toInt(), c.version);
        const auto read = ReadPattern(folder / "beat.tamboro");
        ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
        // Reads the file under the version just chosen. A count other than four would be refused
        // if the writer had picked too low a version.
        EXPECT_EQ(TrackCount(std::get<Beat>(read)), TrackCount(beat));
    }
}

// A four-track beat that holds a name and a length equal to what they follow is written byte for byte as
// before they existed: here version 3, its choke at version 3's last group.
TEST(PatternFileVersion4, AFourTrackBeatIsWrittenAsBefore)
{
    TempFolder folder;
    Beat beat;
    beat.tracks[0].file = (folder.path / "kick.wav").string();
    beat.tracks[0].name = "kick";
    // This and the second pattern are what keep the file from being version 1. The name and the
    // length set around it equal what they follow, and must leave no trace in the text.
    beat.tracks[3].mix.choke = 4;
    beat.patterns[0].tracks[0].steps[0] = true;
    beat.patterns[0].tracks[0].length = kDefaultLength;
    // Names only the length; the four rows come with a default pattern, so the third can be set
    // right after.
    beat.patterns.push_back({.length = 3});
    beat.patterns[1].tracks[2].steps[1] = true;
    ASSERT_EQ(WritePattern(beat, folder / "beat.tamboro", folder.path), "");
    // Once a beat has several patterns, length and steps stand in each of them, and the tracks at
    // the top keep only their sound and mix. Rows are written with all 16 characters even in the
    // pattern of length 3. Keys are in alphabetical order, which puts choke before file.
    EXPECT_EQ(Contents(folder / "beat.tamboro"), R"({
    "format": "tamboro-pattern",
    "patterns": [
        {
            "length": 16,
            "tracks": [
                {
                    "steps": "x..............."
                },
                {
                    "steps": "................"
                },
                {
                    "steps": "................"
                },
                {
                    "steps": "................"
                }
            ]
        },
        {
            "length": 3,
            "tracks": [
                {
                    "steps": "................"
                },
                {
                    "steps": "................"
                },
                {
                    "steps": ".x.............."
                },
                {
                    "steps": "................"
                }
            ]
        }
    ],
    "resolution": "1/16",
    "tempo": 120,
    "tracks": [
        {
            "file": "kick.wav"
        },
        {
            "file": ""
        },
        {
            "file": ""
        },
        {
            "choke": 4,
            "file": ""
        }
    ],
    "version": 3
}
)");
}

// A version 4 file of 8 tracks and two patterns, with `top` among the keys at the top, `track` added to
// top-level track 7 after its `sound` and `row` to pattern 2's track 5; pattern 2 holds `secondRows`
// tracks (0: 8).
struct Version4 {
    // These texts are pasted into the JSON as they are. `top` has to end with a comma, `track` and
    // `row` have to begin with one, and `sound` has neither. Left at their defaults, they give a
    // valid file.
    std::string top;
    std::string sound = R"("file": "t.wav")";
    std::string track;
    std::string row;
    // With fewer than 7 tracks `sound` and `track` have no place to go, and with fewer than 5 rows
    // in the second pattern neither has `row`; a case that sets them needs counts at least that
    // high.
    int tracks = 8;
    // 0 follows `tracks`, so a case that changes only the number of tracks keeps both patterns in
    // step with it.
    int secondRows = 0;
    int version = 4;
};
std::string TextOf(const Version4& file)
{
    std::string tracks;
    // The comma goes before every track but the first, so 0 tracks give a valid empty array.
    for (int track = 1; track <= file.tracks; ++track)
        tracks += std::string(track > 1 ? ", " : "") + "{" + (track == 7 ? file.sound + file.track : R"("file": "t.wav")") + "}";
    // Writes one pattern of length 8, adding `fifth` to its fifth row only. The first pattern is
    // always built with an empty text, so a bad row stands in the second alone and the reason has
    // to say "pattern 2, track 5".
    auto pattern = [](int rows, const std::string& fifth) {
        std::string text = R"({"length": 8, "tracks": [)";
        for (int track = 1; track <= rows; ++track)
            text += std::string(track > 1 ? ", " : "") + R"({"steps": "x..............." )" + (track == 5 ? fifth : "") + "}";
        return text + "]}";
    };
    return R"({"format": "tamboro-pattern", "version": )" + std::to_string(file.version) +
           R"(, "tempo": 120, "resolution": "1/16", )" + file.top + R"( "tracks": [)" + tracks + R"(], "patterns": [)" +
           pattern(file.tracks, "") + ", " + pattern(file.secondRows > 0 ? file.secondRows : file.tracks, file.row) + "]}";
}

TEST(PatternFileVersion4, ABadValueIsRefusedWithItsPlace)
{
    TempFolder folder;
    const struct {
        const char* what;
        Version4 file;
        const char* reason;
    } cases[] = {
        {"the shape itself", {}, "(read)"},
        {"choke 16", {.track = R"(, "choke": 16)"}, "(read)"},
        {"choke 17", {.track = R"(, "choke": 17)"}, "track 7: choke must be a whole number from 0 to 16"},
        {"choke -1", {.track = R"(, "choke": -1)"}, "track 7: choke must be a whole number from 0 to 16"},
        {"a name that is a number", {.track = R"(, "name": 7)"}, "track 7: name must be a text"},
        {"midi_note 128", {.track = R"(, "midi_note": 128)"}, "track 7: midi_note must be a whole number from 0 to 127"},
        {"a length of 0", {.row = R"(, "length": 0)"}, "pattern 2, track 5: length must be a whole number from 1 to 16"},
        {"a length of 17", {.row = R"(, "length": 17)"}, "pattern 2, track 5: length must be a whole number from 1 to 16"},
        {"a length with a fraction", {.row = R"(, "length": 2.5)"}, "pattern 2, track 5: length must be a whole number from 1 to 16"},
        {"a length as text", {.row = R"(, "length": "3")"}, "pattern 2, track 5: length must be a whole number from 1 to 16"},
        {"humanize_ms 21", {.top = R"("humanize_ms": 21,)"}, "humanize_ms must be a whole number from 0 to 20"},
        {"humanize_ms -1", {.top = R"("humanize_ms": -1,)"}, "humanize_ms must be a whole number from 0 to 20"},
        {"humanize_ms 0.5", {.top = R"("humanize_ms": 0.5,)"}, "humanize_ms must be a whole number from 0 to 20"},
        {"humanize_velocity 51", {.top = R"("humanize_velocity": 51,)"}, "humanize_velocity must be a whole number from 0 to 50"},
        {"humanize_velocity as text", {.top = R"("humanize_velocity": "5",)"}, "humanize_velocity must be a whole number from 0 to 50"},
        {"a pattern of fewer tracks", {.secondRows = 7}, "pattern 2: tracks must hold 8, as many as the top's tracks"},
        {"a kit's instrument", {.sound = R"("kit": "GMRockKit", "instrument": "Kick")"}, "(read)"},
        {"a kit's instrument and a file", {.track = R"(, "kit": "GMRockKit", "instrument": "Kick")"},
         "track 7: a track plays either a file or a kit's instrument, not both"},
        {"an instrument and a file", {.track = R"(, "instrument": "Kick")"},
         "track 7: a track plays either a file or a kit's instrument, not both"},
        {"an empty file beside a kit", {.sound = R"("file": "", "kit": "GMRockKit", "instrument": "Kick")"},
         "track 7: a track plays either a file or a kit's instrument, not both"},
        {"a kit alone", {.sound = R"("kit": "GMRockKit")"}, R"(track 7: "kit" needs an "instrument")"},
        {"an instrument alone", {.sound = R"("instrument": "Kick")"}, R"(track 7: "instrument" needs a "kit")"},
        {"neither a file nor a kit", {.sound = R"("name": "Kick")"}, "track 7: file must be a text"},
        {"an empty kit", {.sound = R"("kit": "", "instrument": "Kick")"},
         "track 7: kit must be a kit's name or the path to its folder (1 to 4095 bytes)"},
        {"a kit that is a number", {.sound = R"("kit": 5, "instrument": "Kick")"},
         "track 7: kit must be a kit's name or the path to its folder (1 to 4095 bytes)"},
        {"a kit with a nul", {.sound = R"("kit": "Rock\u0000Kit", "instrument": "Kick")"},
         "track 7: kit must be a kit's name or the path to its folder (1 to 4095 bytes)"},
        {"a kit of 4095 bytes", {.sound = R"("kit": ")" + std::string(4095, 'k') + R"(", "instrument": "Kick")"}, "(read)"},
        {"a kit of 4096 bytes", {.sound = R"("kit": ")" + std::string(4096, 'k') + R"(", "instrument": "Kick")"},
         "track 7: kit must be a kit's name or the path to its folder (1 to 4095 bytes)"},
        {"an empty instrument", {.sound = R"("kit": "GMRockKit", "instrument": "")"},
         "track 7: instrument must be the name of one of its kit's instruments (1 to 4095 bytes)"},
        {"an instrument that is null", {.sound = R"("kit": "GMRockKit", "instrument": null)"},
         "track 7: instrument must be the name of one of its kit's instruments (1 to 4095 bytes)"},
        {"an instrument of 4096 bytes", {.sound = R"("kit": "GMRockKit", "instrument": ")" + std::string(4096, 'i') + "\""},
         "track 7: instrument must be the name of one of its kit's instruments (1 to 4095 bytes)"},
        {"32 tracks", {.tracks = 32}, "(read)"},
        {"33 tracks", {.tracks = 33}, "tracks must hold 1 to 32 tracks"},
        {"no tracks", {.tracks = 0}, "tracks must hold 1 to 32 tracks"},
        // Version 3 stays as it was: four tracks, four choke groups, and the new keys passed over.
        {"version 3 of eight tracks", {.version = 3}, "tracks must hold exactly four tracks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(folder / "bad.tamboro", TextOf(c.file));
        EXPECT_EQ(Error(folder / "bad.tamboro"), c.reason);
    }

    auto fourTracks = [](const std::string& top, const std::string& first, const std::string& row) {
        return R"({"format": "tamboro-pattern", "version": 3, "tempo": 120, "resolution": "1/16", )" + top +
               R"( "tracks": [{"file": "a.wav")" + first + R"(}, {"file": "b.wav"}, {"file": "c.wav"}, {"file": "d.wav"}],
               "patterns": [{"length": 4, "tracks": [{"steps": "................" )" + row +
               R"(}, {"steps": "................"}, {"steps": "................"}, {"steps": "................"}]}]})";
    };
    // Holds values that version 4 would refuse: 99 for humanize_ms and for a row's length, a
    // number as name and as kit, and an empty instrument. Choke is the exception, as version 3
    // knows that key and 4 is its highest group.
    Write(folder / "old.tamboro", fourTracks(R"("humanize_ms": 99,)", R"(, "name": 5, "choke": 4, "kit": 7, "instrument": "")", R"(, "length": 99)"));
    const auto old = ReadPattern(folder / "old.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(old)) << "version 3 passes over the new keys: " << std::get<std::string>(old);
    EXPECT_EQ(std::get<Beat>(old).humanize, Humanize{});
    EXPECT_EQ(std::get<Beat>(old).patterns[0].tracks[0].length, 0);
    EXPECT_FALSE(PlaysKit(std::get<Beat>(old).tracks[0]));
    EXPECT_EQ(std::get<Beat>(old).tracks[0].instrument, "");
    // Passed over, a kit leaves a version 3 track without the file it must have.
    std::string kitOnly = fourTracks("", "", "");
    // 15 is the length of the text searched for, "file": "a.wav" with its quotes, colon and blank.
    // The two have to change together, and with the lambda's text too: if the search found
    // nothing, replace would throw.
    kitOnly.replace(kitOnly.find(R"("file": "a.wav")"), 15, R"("kit": "GMRockKit", "instrument": "Kick")");
    Write(folder / "old.tamboro", kitOnly);
    EXPECT_EQ(Error(folder / "old.tamboro"), "track 1: file must be a text");
    // Version 4 takes group 5, so this shows that the limit belongs to the file's version.
    Write(folder / "old.tamboro", fourTracks("", R"(, "choke": 5)", ""));
    EXPECT_EQ(Error(folder / "old.tamboro"), "track 1: choke must be a whole number from 0 to 4");
}

// A beat no file can hold is refused before anything is written: the old file stays as it was.
TEST(PatternFileVersion4, ABeatNoFileCanHoldIsRefusedBeforeWriting)
{
    TempFolder folder;
    // The writer has to give the same reasons, word for word, as the reader gives for such values
    // in a file. Two cases add a second pattern so that the place is not simply the first:
    // BeatOf(6, 2) loses one of its six rows in pattern 2, and the length of 17 sits at index 2,
    // which is reported as track 3.
    const struct {
        const char* what;
        void (*change)(Beat&);
        const char* reason;
    } cases[] = {
        {"33 tracks", [](Beat& beat) { beat = BeatOf(33); }, "tracks must hold 1 to 32 tracks"},
        {"no tracks", [](Beat& beat) { beat = BeatOf(0); }, "tracks must hold 1 to 32 tracks"},
        {"a pattern short of a track", [](Beat& beat) { beat = BeatOf(6, 2), beat.patterns[1].tracks.pop_back(); },
         "pattern 2: tracks must hold 6, as many as the top's tracks"},
        {"a length of 17", [](Beat& beat) { beat.patterns.push_back({}), beat.patterns[1].tracks[2].length = 17; },
         "pattern 2, track 3: length must be a whole number from 1 to 16"},
        {"choke 17", [](Beat& beat) { beat.tracks[3].mix.choke = 17; }, "track 4: choke must be a whole number from 0 to 16"},
        {"humanize 21 ms", [](Beat& beat) { beat.humanize.timingMs = 21; }, "humanize_ms must be a whole number from 0 to 20"},
        {"humanize 51 %", [](Beat& beat) { beat.humanize.velocityPercent = 51; },
         "humanize_velocity must be a whole number from 0 to 50"},
        {"a kit and a file", [](Beat& beat) { beat.tracks[1] = {.file = "a.wav", .kit = "GMRockKit", .instrument = "Kick"}; },
         "track 2: a track plays either a file or a kit's instrument, not both"},
        {"a kit without an instrument", [](Beat& beat) { beat.tracks[1].kit = "GMRockKit"; }, R"(track 2: "kit" needs an "instrument")"},
        {"an instrument without a kit", [](Beat& beat) { beat.tracks[1].instrument = "Kick"; }, R"(track 2: "instrument" needs a "kit")"},
        {"a kit of 4096 bytes", [](Beat& beat) { beat.tracks[1] = {.kit = std::string(4096, 'k'), .instrument = "Kick"}; },
         "track 2: kit must be a kit's name or the path to its folder (1 to 4095 bytes)"},
        {"an instrument of 4096 bytes", [](Beat& beat) { beat.tracks[1] = {.kit = "GMRockKit", .instrument = std::string(4096, 'i')}; },
         "track 2: instrument must be the name of one of its kit's instruments (1 to 4095 bytes)"},
    };
    // This is not a pattern at all, so whatever a refused save might write would differ from it.
    Write(folder / "beat.tamboro", "the old beat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Beat beat;
        c.change(beat);
        EXPECT_EQ(WritePattern(beat, folder / "beat.tamboro", folder.path), c.reason);
        EXPECT_EQ(Contents(folder / "beat.tamboro"), "the old beat");
    }
    // A kit's path taken from the working folder, which comes out longer than the reader takes.
    Beat beat;
    // The stored path has only 5 + 100 = 105 bytes, well within the limit. Joined to the working
    // folder of 4001 bytes with a slash between, it has 4001 + 1 + 105 = 4107, more than 4095. The
    // writer must therefore measure the path it is about to write and not the one the beat holds.
    beat.tracks[1].kit = "kits/" + std::string(100, 'k');
    beat.tracks[1].instrument = "Kick";
    EXPECT_EQ(WritePattern(beat, folder / "beat.tamboro", "/" + std::string(4000, 'w')),
              "track 2: kit must be a kit's name or the path to its folder (1 to 4095 bytes)");
    EXPECT_EQ(Contents(folder / "beat.tamboro"), "the old beat");
}

} // namespace
