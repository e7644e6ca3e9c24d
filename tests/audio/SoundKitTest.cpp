/*
 * Checks where a sound's file name leads when a working folder and an ordered list of kit folders
 * could each supply it, and which kit folders are derived from the executable's folder. The first
 * test builds the three folders on disk; the second compares paths only.
 */
#include "audio/SoundKit.h"

#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(SoundKit, RelativeNamesMissingHereComeFromTheKit)
{
    TempFolder folder;
    const fs::path working = folder.path / "work";
    const fs::path installed = folder.path / "share";
    const fs::path built = folder.path / "build";
    for (const fs::path& made : {working, installed, built})
        fs::create_directories(made);
    // The contents are never read back; only which files exist decides the results.
    std::ofstream(working / "kick.wav") << "here";
    std::ofstream(installed / "kick.wav") << "kit";
    std::ofstream(installed / "snare.wav") << "kit";
    std::ofstream(built / "snare.wav") << "built";
    std::ofstream(built / "hihat.wav") << "built";
    fs::create_directories(installed / "folder.wav");
    const std::vector<fs::path> kit{installed, built};

    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"kick.wav", "kick.wav"},                                   // the working folder wins
        {"snare.wav", (installed / "snare.wav").string()},          // the first kit folder that has it
        {"hihat.wav", (built / "hihat.wav").string()},
        {"missing.wav", "missing.wav"},                             // judged unloadable where typed
        {"folder.wav", "folder.wav"},                               // only files come from the kit
        {(folder.path / "elsewhere/snare.wav").string(), (folder.path / "elsewhere/snare.wav").string()},
        {"", ""},
    };
    // A name found in the working folder comes back as typed, just like one found nowhere, while a
    // kit hit comes back as the kit file's full path.
    for (const auto& c : cases)
        EXPECT_EQ(ResolveSoundFile(c.name, working, kit), c.expected) << '"' << c.name << '"';
}

TEST(SoundKit, KitFoldersFollowTheExecutable)
{
    const auto folders = KitFoldersBeside("/opt/x/bin");
    ASSERT_EQ(folders.size(), 2u);
    // Normalised first, so a result written as /opt/x/bin/../share/tamboro/sounds also matches.
    EXPECT_EQ(folders[0].lexically_normal(), fs::path("/opt/x/share/tamboro/sounds"));
    EXPECT_EQ(folders[1], fs::path("/opt/x/bin/sounds"));
}

} // namespace
