// The program as a user installs it: into a prefix of its own, started from a folder with no sounds.
#include "E2eSession.h"

using namespace e2e;

namespace {

TEST(Installed, PlaysTheDefaultBeatFromAnyFolder)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder prefix;
    const auto installed = e2e::Run({"cmake", "--install", TAMBORO_BUILD_DIR, "--prefix", prefix.path.string()}, 60);
    ASSERT_EQ(installed.status, 0) << installed.output;

    TempFolder empty; // the working folder: no sound of the kit is here
    Tamboro app(empty, prefix / "bin/tamboro");
    ASSERT_TRUE(app.launch()) << "the installed program showed no window";
    clickcapture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(kCaptureRate));
    const long from = recorder.framesSoFar();
    ASSERT_TRUE(app.click({IDC_START}));
    // The default pattern sounds the kick on step 0, which comes after the other fifteen: 1.9 s.
    Sleep(3000ms);
    const auto heard = OnsetsAfter(recorder.stop(), from);
    EXPECT_TRUE(app.windowsTitled("Create Source Error").empty()) << "the kit was not found";
    EXPECT_FALSE(heard.empty()) << "the default beat was not heard";
    ASSERT_TRUE(app.key("Escape"));
    EXPECT_TRUE(app.waitForExit(2s).has_value());
}

} // namespace
