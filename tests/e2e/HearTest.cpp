// Hearing a sound on its own in the real program: Alt+1 sounds the kick once, stopped and while a
// silent pattern plays, heard from the sink.
#include "E2eSession.h"

using namespace e2e;

namespace {

// The onsets heard within `limit` after `keys` were pressed in `window`.
std::vector<double> HeardAfterKeys(const std::string& window, const std::string& keys, std::chrono::milliseconds limit)
{
    clickcapture::MonitorRecorder recorder;
    if (!recorder.start(kCaptureRate))
        return {};
    const long from = recorder.framesSoFar();
    if (XdoTool({"windowfocus", "--sync", window, "key", "--delay", "0", keys}).status != 0)
        return {};
    (void)clickcapture::WaitUntil([&] { return !OnsetsAfter(recorder.snapshot(), from).empty(); }, limit);
    Sleep(300ms); // a second onset, were there one, would come at once
    return OnsetsAfter(recorder.stop(), from);
}

TEST(HearingASound, AltOneSoundsTheKickOnceStoppedAndWhilePlaying)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    Tamboro app(folder);
    ASSERT_TRUE(app.launch()) << "the main window did not show";
    Sleep(2500ms); // stopped long enough for the output to have closed
    std::vector<double> heard = HeardAfterKeys(app.window(), "alt+1", 3000ms);
    EXPECT_EQ(heard.size(), 1u) << "stopped; " << Describe(heard);

    ASSERT_TRUE(app.click({IDC_CELL_FIRST, IDC_START})); // the kick's one step cleared: the pattern plays silently
    Sleep(500ms); // a few steps into the pattern
    heard = HeardAfterKeys(app.window(), "alt+1", 3000ms);
    EXPECT_EQ(heard.size(), 1u) << "while playing; " << Describe(heard);
    EXPECT_TRUE(app.running());
}

} // namespace
