// The program run on a MIDI file with no display: --export renders the beat the file makes, or
// writes it as a pattern file, and says what the import left out on one line; a file it cannot
// import leaves nothing written.
#include "sequencer/MidiFileImport.h"
#include "sequencer/PatternFile.h"

#include "../FileContents.h"
#include "../LeftChannel.h"
#include "../MidiFixtures.h"
#include "../RunProgram.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

class MidiCommandLine : public testing::Test {
protected:
    TempFolder folder;

    void SetUp() override
    {
        WRITE_MIDI_FIXTURES_OR_SKIP(folder.path);
    }

    // The program with `arguments`, without a display; its standard error kept.
    Ran Run(const std::vector<std::string>& arguments) { return RunProgram(arguments, "C.UTF-8", folder / "errors"); }
};

TEST_F(MidiCommandLine, ExportsTheImportedBeatAndWritesItAsAPatternFileThatPlaysTheSame)
{
    const Ran written = Run({"--export", folder / "bars.tamboro", folder / "bars.mid"});
    ASSERT_EQ(written.status, 0) << written.errors;
    EXPECT_EQ(written.errors, "");
    const auto read = ReadPattern(folder / "bars.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    const Beat& beat = std::get<Beat>(read);
    const Beat imported = std::get<MidiImport>(ImportMidiFile(folder / "bars.mid")).beat;
    EXPECT_EQ(beat.patterns, imported.patterns);
    EXPECT_EQ(beat.song, imported.song);
    EXPECT_EQ(beat.tempo, 100);
    EXPECT_NE(Contents(folder / "bars.tamboro").find(R"("file": "kick.wav")"), std::string::npos)
        << "the kit's sound is named as the kit's";

    const Ran fromMidi = Run({"--export", folder / "from-midi.wav", folder / "bars.mid"});
    ASSERT_EQ(fromMidi.status, 0) << fromMidi.errors;
    const Ran fromPattern = Run({"--export", folder / "from-pattern.wav", folder / "bars.tamboro"});
    ASSERT_EQ(fromPattern.status, 0) << fromPattern.errors;
    const std::vector<float> left = LeftChannel(folder / "from-midi.wav");
    // Its song once: five bars of 16 steps at 100 BPM, 7200 frames a step, then the tail.
    EXPECT_GE(left.size(), 5u * 16 * 7200);
    EXPECT_GT(left.empty() ? 0.0f : std::ranges::max(left), 0.1f);
    EXPECT_EQ(Contents(folder / "from-midi.wav"), Contents(folder / "from-pattern.wav"));
}

// type1.mid's crash and claves land on tracks 3 and 4 without a sound: they wait for one, silent, as an
// added track does, and the rest is exported.
TEST_F(MidiCommandLine, DrumsWithoutASoundOnTheFirstFourTracksAreSilentAndTheRestExports)
{
    const Ran ran = Run({"--export", folder / "type1.wav", folder / "type1.mid"});
    ASSERT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ran.errors.find("cannot load"), std::string::npos) << ran.errors;
    const std::vector<float> left = LeftChannel(folder / "type1.wav");
    EXPECT_GT(left.empty() ? 0.0f : std::ranges::max(left), 0.1f) << "the kick and the snare sound";
}

TEST_F(MidiCommandLine, SaysWhatTheImportLeftOutOnOneLineAndStillExports)
{
    const Ran ran = Run({"--export", folder / "rolls.wav", folder / "rolls.mid"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.errors, "tamboro: " + (folder / "rolls.mid") +
                              ": 1 note was left out: it fell on a step that a note of its number already held.\n");
    EXPECT_FALSE(LeftChannel(folder / "rolls.wav").empty());
}

TEST_F(MidiCommandLine, AFileThatCannotBeImportedWritesNothingAndAPatternThatCannotBeWrittenSaysWhy)
{
    for (const std::string output : {"out.wav", "out.tamboro"}) {
        SCOPED_TRACE(output);
        const Ran ran = Run({"--export", folder / output, folder / "smpte.mid"});
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.errors, "tamboro: cannot open " + (folder / "smpte.mid") +
                                  ": its timing is in SMPTE frames, which Tamboro cannot import\n");
        EXPECT_FALSE(fs::exists(folder / output));
    }
    fs::create_directory(folder / "folder.tamboro");
    const Ran ran = Run({"--export", folder / "folder.tamboro", folder / "bars.mid"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.errors, "tamboro: cannot write " + (folder / "folder.tamboro") + ": it is a folder, not a file\n");
}

} // namespace
