// The Mixer in the real program: opened by its keys while a pattern plays, a level moved from the
// keyboard is heard at once.
#include "E2eSession.h"

using namespace e2e;

namespace {

TEST(Mixer, ALevelMovedWhilePlayingIsHeardAtOnce)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    Tamboro app(folder);
    ASSERT_TRUE(app.launch()) << "the main window did not show";
    ASSERT_TRUE(app.click(KickOnFifteenStepsThenStart()));
    auto heard = HeardAtLeast(5);
    ASSERT_GE(heard.size(), 5u) << "not playing; " << Describe(heard);

    ASSERT_EQ(XdoTool({"windowfocus", "--sync", app.window(), "key", "--delay", "0", "ctrl+m"}).status, 0);
    const std::string mixer = app.findWindow("Mixer - Tamboro 3", 5);
    ASSERT_FALSE(mixer.empty()) << "Ctrl+M opened no Mixer";
    // The Mixer opens on track 1's level; Home turns it off.
    ASSERT_EQ(XdoTool({"windowfocus", "--sync", mixer, "key", "--delay", "0", "Home"}).status, 0);
    heard = HeardAtLeast(2, 1500ms); // a kick would come every 125 ms: silence can only be heard by listening
    // What the output held already (its latency, about 40 ms) may still be heard at first.
    std::erase_if(heard, [](double ms) { return ms < 200; });
    EXPECT_TRUE(heard.empty()) << "the kick still sounds with its level off; " << Describe(heard);

    ASSERT_EQ(XdoTool({"windowfocus", "--sync", mixer, "key", "--delay", "0", "End"}).status, 0);
    heard = HeardAtLeast(5);
    EXPECT_GE(heard.size(), 5u) << "the kick did not come back at +6 dB; " << Describe(heard);
    EXPECT_TRUE(app.running());
}

} // namespace
