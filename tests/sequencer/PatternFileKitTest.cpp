// Tracks that play a kit's instrument in the pattern file: "kit" and "instrument" instead of "file", only
// in version 4; a kit's folder found from the pattern's folder as a sound file is, a bare name kept for
// the engine to look up.
#include "sequencer/PatternFile.h"

#include "platform/FileNames.h"

#include "../FileContents.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace {

namespace fs = std::filesystem;

// A folder that is a kit as far as finding it goes: it holds a drumkit.xml.
fs::path MakeKitFolder(const fs::path& folder)
{
    fs::create_directories(folder);
    Write(folder / "drumkit.xml", "<drumkit_info/>");
    return folder;
}

BeatTrack KitTrack(const std::string& kit, const std::string& instrument)
{
    return {.kit = kit, .instrument = instrument};
}

QJsonArray WrittenTracks(const fs::path& file)
{
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(Contents(file))).object();
    EXPECT_EQ(root.value("version").toInt(), 4) << "a beat with a kit track is version 4";
    return root.value("tracks").toArray();
}

// Kit tracks among file tracks come back as they were: a kit known by name stays a name, a kit's folder
// inside the pattern's folder is written relative to it and one elsewhere in full, and a kit track's
// name is written only where it is not its instrument's.
TEST(PatternFileKit, KitTracksAmongFileTracksRoundTrip)
{
    TempFolder folder;
    const fs::path inside = MakeKitFolder(folder.path / "kits" / "Rock \xff");
    const fs::path beside = MakeKitFolder(folder.path / "Beside");
    TempFolder elsewhere;
    const fs::path outside = MakeKitFolder(elsewhere.path / "Far");

    Beat beat;
    beat.tracks = {
        {.file = (folder.path / "kick.wav").string()},
        KitTrack("GMRockKit", "Snare Rimshot"),
        KitTrack(inside.string(), "Kick"),
        {.file = ""},
        KitTrack(outside.string(), "Ride \xc3\xa9"),
        KitTrack(beside.string(), "Tom"),
        KitTrack("GMRockKit", "Kick"),
    };
    beat.tracks[4].name = "My ride";
    beat.tracks[6].name = "Kick"; // its instrument's name: no name of its own
    for (std::size_t track = 0; track < beat.tracks.size(); ++track)
        beat.tracks[track].midiNote = DefaultMidiNote(static_cast<int>(track) + 1);
    beat.tracks[2].midiNote = 36;
    beat.patterns[0].tracks.resize(beat.tracks.size());
    beat.patterns[0].tracks[2].steps[3] = true;
    ASSERT_EQ(WritePattern(beat, folder / "beat.tamboro", folder.path), "");

    const QJsonArray tracks = WrittenTracks(folder / "beat.tamboro");
    ASSERT_EQ(tracks.size(), 7);
    const struct {
        int track;
        QString kit; // empty: a file track
        QStringList keys;
    } expectedTracks[] = {
        {1, "", {"file"}},
        {2, "GMRockKit", {"instrument", "kit"}},
        {3, QString::fromStdU16String(platform::EscapedName("kits/Rock \xff")), {"instrument", "kit", "midi_note"}},
        {4, "", {"file"}},
        {5, QString::fromStdString(outside.string()), {"instrument", "kit", "name"}},
        {6, "Beside", {"instrument", "kit"}},
        {7, "GMRockKit", {"instrument", "kit"}},
    };
    for (const auto& expected : expectedTracks) {
        SCOPED_TRACE("track " + std::to_string(expected.track));
        const QJsonObject written = tracks.at(expected.track - 1).toObject();
        EXPECT_EQ(written.keys(), expected.keys);
        if (!expected.kit.isEmpty()) {
            EXPECT_EQ(written.value("kit").toString(), expected.kit);
        }
    }
    EXPECT_EQ(tracks.at(4).toObject().value("instrument").toString(), QString::fromUtf8("Ride \xc3\xa9"));

    Beat expected = beat;
    expected.tracks[6].name.clear();
    const auto read = ReadPattern(folder / "beat.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<Beat>(read), expected);

    // Saved into another folder, a kit that was beside the first file is named in full.
    fs::create_directories(folder.path / "other");
    ASSERT_EQ(WritePattern(std::get<Beat>(read), folder / "other/beat.tamboro", folder.path), "");
    const QJsonArray moved = WrittenTracks(folder / "other/beat.tamboro");
    EXPECT_EQ(moved.at(2).toObject().value("kit").toString(), QString::fromStdU16String(platform::EscapedName(inside.string())));
    EXPECT_EQ(moved.at(5).toObject().value("kit").toString(), QString::fromStdString(beside.string()));
    EXPECT_EQ(moved.at(1).toObject().value("kit").toString(), "GMRockKit");
}

// The reader's side alone: a path is taken from the pattern's folder whether or not a kit is there (a
// missing one is the engine's to report, with its name); a bare name is a name, unless that kit lies
// beside the pattern.
TEST(PatternFileKit, AKitIsFoundFromThePatternsFolder)
{
    TempFolder folder;
    MakeKitFolder(folder.path / "Beside");
    const std::string text = R"({"format": "tamboro-pattern", "version": 4, "tempo": 120, "resolution": "1/16",
        "tracks": [{"kit": "GMRockKit", "instrument": "Kick"}, {"kit": "kits/Rock", "instrument": "Kick"},
                   {"kit": "Beside", "instrument": "Kick", "name": "Kick"}, {"kit": "/elsewhere/Far", "instrument": "Kick"},
                   {"kit": "../up/./Kit/", "instrument": "Kick"}, {"kit": ".", "instrument": "Kick"}],
        "patterns": [{"length": 16, "tracks": [{"steps": "x..............."}, {"steps": "................"},
                     {"steps": "................"}, {"steps": "................"}, {"steps": "................"},
                     {"steps": "................"}]}]})";
    fs::create_directories(folder.path / "beats");
    Write(folder / "beats/beat.tamboro", text);
    // Read through a link, as sound files are found from the folder the file really lies in.
    fs::create_symlink(folder.path / "beats/beat.tamboro", folder.path / "link.tamboro");
    MakeKitFolder(folder.path / "beats/Beside");

    const auto read = ReadPattern(folder / "link.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    const Beat& beat = std::get<Beat>(read);
    const fs::path beats = fs::canonical(folder.path / "beats");
    const std::string expected[] = {"GMRockKit", (beats / "kits/Rock").string(), (beats / "Beside").string(),
                                    "/elsewhere/Far", (beats.parent_path() / "up/Kit").string(), beats.string()};
    for (std::size_t track = 0; track < std::size(expected); ++track) {
        SCOPED_TRACE("track " + std::to_string(track + 1));
        EXPECT_EQ(beat.tracks[track].kit, expected[track]);
        EXPECT_EQ(beat.tracks[track].instrument, "Kick");
        EXPECT_EQ(beat.tracks[track].file, "");
        EXPECT_EQ(beat.tracks[track].name, "") << "a name that is its instrument's is none of its own";
    }
}

} // namespace
