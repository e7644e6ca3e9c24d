// The program run with file names that are not UTF-8: the command line hands their bytes to the
// open call whatever the locale, and what it prints shows U+FFFD in place of each stray byte.
#include "../ClickFile.h"
#include "../FileContents.h"
#include "../FileNameCases.h"
#include "../LeftChannel.h"
#include "../RunProgram.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace fs = std::filesystem;

// A pattern of one click, its sound named as pattern files write a name: a stray byte as \udcXX.
std::string PatternNaming(const std::string& jsonName)
{
    return R"({"format": "tamboro-pattern", "version": 1, "tempo": 120, "length": 16, "resolution": "1/16",
               "tracks": [{"file": ")" + jsonName + R"(.wav", "steps": "x..............."},
                          {"file": "", "steps": "................"}, {"file": "", "steps": "................"},
                          {"file": "", "steps": "................"}]})";
}

TEST(FileNameRun, TheCommandLineExportsAPatternNamedInAnyBytesToAFileNamedSo)
{
    for (const std::string locale : {"C.UTF-8", "C", "POSIX"}) {
        for (const FileNameCase& name : FileNameCases()) {
            SCOPED_TRACE(std::string(name.label) + " in " + locale);
            TempFolder folder;
            WriteClick(folder.path / (name.bytes + ".wav"));
            const fs::path pattern = folder.path / (name.bytes + ".tamboro");
            Write(pattern, PatternNaming(name.json));
            const fs::path output = folder.path / (name.bytes + "-mix.wav");

            const Ran exported = RunProgram({"--export", output.native(), pattern.native()}, locale, folder.path / "errors");
            EXPECT_EQ(exported.status, 0) << exported.errors;
            const std::vector<float> left = LeftChannel(output);
            EXPECT_GT(left.empty() ? 0.0f : std::ranges::max(left), 0.1f) << "the click is in the mix";

            const fs::path gone = folder.path / (name.bytes + "-gone.tamboro");
            const Ran refused = RunProgram({"--export", output.native(), gone.native()}, locale, folder.path / "errors");
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.errors, "tamboro: cannot open " + (folder.path / (name.shown + "-gone.tamboro")).native() +
                                          ": no such file\n");
        }
    }
}

} // namespace
