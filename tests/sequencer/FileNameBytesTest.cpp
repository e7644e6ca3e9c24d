#include "sequencer/PatternExport.h"
#include "sequencer/PatternFile.h"

#include "audio/WaveFile.h"
#include "platform/FileNames.h"

#include "../ClickFile.h"
#include "../FileContents.h"
#include "../FileNameCases.h"
#include "../LeftChannel.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

// A sound beside the pattern (written relative to it) and one in another folder (written in full), both
// named in the case's bytes, in a pattern file named so too, in a folder named so.
TEST(FileNameBytes, APatternAndItsSoundsKeepTheirNamesByteForByte)
{
    for (const FileNameCase& name : FileNameCases()) {
        SCOPED_TRACE(name.label);
        TempFolder top;
        const fs::path folder = top.path / (name.bytes + "-folder");
        ASSERT_TRUE(fs::create_directory(folder));
        TempFolder elsewhere;
        const fs::path beside = folder / (name.bytes + ".wav");
        const fs::path away = elsewhere.path / (name.bytes + "-far.wav");
        WriteClick(beside);
        WriteClick(away);
        EXPECT_EQ(LoadWave(beside.native()).channels, 1) << "the sound opens by its bytes";

        Beat pattern;
        pattern.tracks[0].file = beside.native();
        pattern.tracks[1].file = away.native();
        pattern.patterns[0].tracks[0].steps[0] = true;
        const fs::path file = folder / (name.bytes + ".tamboro");
        ASSERT_EQ(WritePattern(pattern, file, folder), "");

        const std::string written = Contents(file);
        EXPECT_TRUE(platform::IsUtf8(written)) << "the file stays UTF-8 JSON";
        EXPECT_NE(written.find("\"" + name.json + ".wav\""), std::string::npos) << written;

        const auto read = ReadPattern(file);
        ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
        EXPECT_EQ(std::get<Beat>(read).tracks[0].file, beside.native());
        EXPECT_EQ(std::get<Beat>(read).tracks[1].file, away.native());
    }
}

TEST(FileNameBytes, AnExportPlaysSuchSoundsIntoAFileNamedSo)
{
    for (const FileNameCase& name : FileNameCases()) {
        SCOPED_TRACE(name.label);
        TempFolder folder;
        Beat pattern;
        pattern.tracks[0].file = folder / (name.bytes + ".wav");
        pattern.patterns[0].tracks[0].steps[0] = true;
        WriteClick(pattern.tracks[0].file);
        const fs::path output = folder.path / (name.bytes + "-mix.wav");
        ASSERT_EQ(ExportPattern(pattern, output, 1), "");
        const std::vector<float> left = LeftChannel(output);
        EXPECT_GT(std::ranges::max(left), 0.1f) << "the click is in the mix";
    }
}

// Names that are not UTF-8 in every way a decoder meets them: shown with U+FFFD for each stray byte,
// carried as text and back to the same bytes.
TEST(FileNameBytes, NamesAreShownWithReplacementsAndEscapedWithoutLoss)
{
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        std::string bytes;
        bool utf8;
        std::string shown;
    } cases[] = {
        {"", true, ""},
        {"plain.wav", true, "plain.wav"},
        {"\xf0\x9f\xa5\x81 drum", true, "\xf0\x9f\xa5\x81 drum"},
        {"p\xff\xfe", false, "p" + fffd + fffd},
        {"\x80", false, fffd},
        {"\xc0\xaf", false, fffd + fffd},                     // overlong "/"
        {"\xe0\x80\xaf", false, fffd + fffd + fffd},          // overlong "/" in three bytes
        {"\xed\xa0\x80", false, fffd + fffd + fffd},          // a surrogate
        {"\xf4\x90\x80\x80", false, fffd + fffd + fffd + fffd}, // past U+10FFFF
        {"cut\xe6\x97", false, "cut" + fffd + fffd},          // a character cut short
        {"\xed\xb3\xbf", false, fffd + fffd + fffd},          // U+DCFF itself, as UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(platform::IsUtf8(c.bytes), c.utf8);
        EXPECT_EQ(platform::ShownName(c.bytes), c.shown);
        EXPECT_EQ(platform::UnescapedName(platform::EscapedName(c.bytes)), c.bytes);
    }
    // A name with a lone surrogate that no byte gave is shown, not lost in silence.
    EXPECT_EQ(platform::UnescapedName(u"a\xd800" "b"), "a" + fffd + "b");
}

} // namespace
