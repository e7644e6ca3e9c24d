// A pattern named on the command line in bytes that are not UTF-8, its sound named so too: the window
// opens it, names it in its title with U+FFFD for each stray byte, and plays the sound. In the C locale,
// where no name is text to the system.
#include "E2eSession.h"

#include "../FileNameCases.h"

using namespace e2e;

namespace {

TEST(FileNameLaunch, APatternNamedInAnyBytesOpensFromTheCommandLineAndPlaysItsSound)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    for (const FileNameCase& name : FileNameCases()) {
        SCOPED_TRACE(name.label);
        TempFolder folder;
        ASSERT_TRUE(WriteDefaultSounds(folder));
        ASSERT_TRUE(WriteClick(folder / (name.bytes + ".wav")));
        std::ofstream(folder / (name.bytes + ".tamboro"))
            << R"({"format": "tamboro-pattern", "version": 1, "tempo": 120, "length": 16, "resolution": "1/16",
                  "tracks": [{"file": ")" << name.json << R"(.wav", "steps": "xxxxxxxxxxxxxxxx"},
                             {"file": "snare.wav", "steps": "................"},
                             {"file": "c_hihat.wav", "steps": "................"},
                             {"file": "hihat.wav", "steps": "................"}]})";
        Tamboro app(folder);
        // xdotool matches only ASCII in a title reliably: the whole title is read back instead.
        ASSERT_TRUE(app.launch({"LC_ALL=C"}, {folder / (name.bytes + ".tamboro")}, ".*\\.tamboro - Tamboro 3"))
            << "no window named after the file; " << app.output().err;
        EXPECT_EQ(app.visibleWindowTitles(), std::vector<std::string>{name.shown + ".tamboro - Tamboro 3"}) << "and no box";
        ASSERT_TRUE(app.click({IDC_START}));
        const std::vector<double> heard = HeardAtLeast(4);
        EXPECT_GE(heard.size(), 4u) << "the sound plays on every step; " << Describe(heard);
        EXPECT_EQ(app.visibleWindowTitles().size(), 1u) << "no box: " << testing::PrintToString(app.visibleWindowTitles());
    }
}

} // namespace
