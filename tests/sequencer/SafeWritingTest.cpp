// Saving a pattern and exporting audio replace a user's file only with a whole new one, and only
// where a file belongs.
#include "sequencer/PatternExport.h"
#include "sequencer/PatternFile.h"

#include "../FullDisk.h"
#include "../FileContents.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Runs the save and both exports against targets that are awkward to replace: a disk with no room,
// a folder, a FIFO, a device, links, the pattern's own sound and the pattern's own file. The
// fixture builds a one-hit pattern over a small WAV file, and its writers give saving and
// exporting one shape, so that the same checks can run over each. A writer returns an empty string
// when it wrote and the reason when it did not. Folder listings are compared as well, so that a
// leftover temporary file shows as an extra name.
std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no particular order, so the names are sorted before a
    // test compares them with another listing or a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class SafeWriting : public testing::Test {
protected:
    TempFolder sounds;
    Beat pattern;

    // The exports need a sound they can read, so a real WAV file is made here. A failed ASSERT in
    // SetUp keeps the test body from running without it.
    void SetUp() override
    {
        const fs::path kick = sounds.path / "kick.wav";
        SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
        SNDFILE* file = sf_open(kick.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        // The first three samples are set, the other 61 are zero.
        const short samples[64] = {12000, -9000, 4000};
        sf_write_short(file, samples, 64);
        // Closing completes the WAV header, so it has to come before anything reads the file.
        sf_close(file);
        pattern.tracks[0].file = kick.string();
        pattern.patterns[0].tracks[0].steps[0] = true;
    }

    // Each way the program writes a user's file, and the name it would usually have.
    struct Writer {
        const char* name;
        const char* fileName;
        std::function<std::string(const fs::path&)> write;
    };
    // The lambdas hold the fixture's this: they use the pattern as it is at the time of the call
    // and must not outlive the test. Both exports make the same call, so only the target's name
    // tells WAV from FLAC.
    std::vector<Writer> Writers() const
    {
        return {
            {"save", "beat.tamboro", [this](const fs::path& to) { return WritePattern(pattern, to, sounds.path); }},
            {"WAV export", "beat.wav", [this](const fs::path& to) { return ExportPattern(pattern, to, 1); }},
            {"FLAC export", "beat.flac", [this](const fs::path& to) { return ExportPattern(pattern, to, 1); }},
        };
    }
};

TEST_F(SafeWriting, AFullDiskLeavesTheOldFileAndSaysWhy)
{
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        FullDisk disk;
        const fs::path target = disk.folder() / writer.fileName;
        Write(target, "the old file, which must survive");
        const auto before = Entries(disk.folder());
        const std::string failure = disk.run([&] { return writer.write(target); });
        EXPECT_NE(failure.find(disk.reason()), std::string::npos) << failure;
        EXPECT_EQ(failure.find("decoder"), std::string::npos) << "the encoder's guess is not the reason";
        EXPECT_EQ(Contents(target), "the old file, which must survive");
        auto after = Entries(disk.folder());
        // Taken out of the later list only. Erasing keeps the rest in order, so the two sorted
        // lists can be compared directly.
        std::erase(after, "filler");
        EXPECT_EQ(after, before) << "no temporary file is left";
    }
}

TEST_F(SafeWriting, OnlyRegularFilesAreReplaced)
{
    TempFolder place;
    // Named as audio files, so that the export judges what they are rather than their names.
    fs::create_directory(place.path / "folder.wav");
    // Opening a FIFO for writing blocks while nobody reads it, so a writer that opened first and
    // judged later would hang here instead of returning a reason.
    ASSERT_EQ(::mkfifo((place.path / "fifo.wav").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", place.path / "to-device.wav");
    // A relative link is resolved from the link's own folder, so this one leads to the FIFO beside
    // it.
    fs::create_symlink("fifo.wav", place.path / "to-fifo.wav");
    const struct {
        const char* target;
        const char* reason;
    } targets[] = {
        {"folder.wav", "it is a folder"},
        {"fifo.wav", "FIFO"},
        {"to-device.wav", "it is a device"},
        {"to-fifo.wav", "FIFO"},
    };
    for (const Writer& writer : Writers()) {
        for (const auto& t : targets) {
            SCOPED_TRACE(std::string(writer.name) + " to " + t.target);
            const std::string failure = writer.write(place.path / t.target);
            EXPECT_NE(failure.find(t.reason), std::string::npos) << failure;
        }
    }
    EXPECT_TRUE(fs::is_directory(place.path / "folder.wav"));
    // symlink_status looks at the entry itself and follows no link, so a link to a FIFO could not
    // pass for the FIFO.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(place.path / "fifo.wav")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(place.path / "to-device.wav")));
    // Twelve refused writes, three writers by four targets, leave these four names and nothing
    // else.
    EXPECT_EQ(Entries(place.path), (std::vector<std::string>{"fifo.wav", "folder.wav", "to-device.wav", "to-fifo.wav"}));
}

TEST_F(SafeWriting, ALinkIsWrittenThroughAndStaysALink)
{
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.name);
        TempFolder place;
        fs::create_directory(place.path / "real");
        Write(place.path / "real" / writer.fileName, "old");
        // Mode 0640. A file newly made under the common umask of 022 would get 0644, so the check
        // below shows whether the old mode was carried over.
        fs::permissions(place.path / "real" / writer.fileName, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::create_symlink(fs::path("real") / writer.fileName, place.path / writer.fileName);
        ASSERT_EQ(writer.write(place.path / writer.fileName), "");
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(place.path / writer.fileName)));
        // The old text has 3 bytes, so a size above 100 means that the file behind the link holds
        // the new version.
        EXPECT_GT(Contents(place.path / "real" / writer.fileName).size(), 100u);
        EXPECT_EQ(fs::status(place.path / "real" / writer.fileName).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << "the new version keeps the old one's permissions";
        EXPECT_EQ(Entries(place.path / "real"), std::vector<std::string>{writer.fileName});
    }
}

TEST_F(SafeWriting, AnExportNeverReplacesThePatternsOwnSound)
{
    const std::string kick = Contents(pattern.tracks[0].file);
    fs::create_symlink(pattern.tracks[0].file, sounds.path / "mix.wav");
    // The sound is named once directly and once through the link; both lead to one file.
    for (const fs::path& target : {fs::path(pattern.tracks[0].file), sounds.path / "mix.wav"}) {
        SCOPED_TRACE(target);
        const std::string failure = ExportPattern(pattern, target, 1);
        EXPECT_NE(failure.find("track 1's sound"), std::string::npos) << failure;
    }
    EXPECT_EQ(Contents(pattern.tracks[0].file), kick);
}

// The pattern file is refused as its sounds are: under an audio file's name, through a link either way,
// and as a hard link, and it is left byte for byte.
TEST_F(SafeWriting, AnExportNeverReplacesItsOwnPatternFile)
{
    const fs::path patternFile = sounds.path / "beat.wav";
    ASSERT_EQ(WritePattern(pattern, patternFile, sounds.path), "");
    const std::string saved = Contents(patternFile);
    fs::create_symlink("beat.wav", sounds.path / "link.wav");
    // A hard link is a second name with nothing to follow, so resolving paths would not show that
    // the two are one file. Their identity on disk has to be compared.
    fs::create_hard_link(patternFile, sounds.path / "hard.wav");
    // Both paths of a pair lead to the same file. The last pair sets a path relative to the
    // working directory against one with a "." in it, which a comparison of the plain text would
    // take for two files.
    const struct {
        fs::path patternFile;
        fs::path output;
    } cases[] = {
        {patternFile, patternFile},
        {patternFile, sounds.path / "link.wav"},
        {sounds.path / "link.wav", patternFile},
        {patternFile, sounds.path / "hard.wav"},
        {fs::relative(patternFile), sounds.path / "." / "beat.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patternFile.string() + " to " + c.output.string());
        const std::string failure = ExportPattern(pattern, c.output, 1, {.patternFile = c.patternFile});
        EXPECT_NE(failure.find("it is the pattern file being exported"), std::string::npos) << failure;
    }
    EXPECT_EQ(Contents(patternFile), saved);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(sounds.path / "link.wav")));
    EXPECT_EQ(Entries(sounds.path), (std::vector<std::string>{"beat.wav", "hard.wav", "kick.wav", "link.wav"}));
    // Comes after the listing above, since it adds mix.wav to the folder.
    EXPECT_EQ(ExportPattern(pattern, sounds.path / "mix.wav", 1, {.patternFile = patternFile}), "") << "another name is written";
}

} // namespace
