// The sound server goes away and comes back, as it does on updates, a Bluetooth switch or a suspend: the
// window stays usable with no box, and the sound returns by itself.
#include "E2eSession.h"

using namespace e2e;

namespace {

bool StopProcess(const char* pidVariable)
{
    const char* pid = std::getenv(pidVariable);
    return pid != nullptr && kill(static_cast<pid_t>(std::atol(pid)), SIGTERM) == 0;
}

bool StopSoundServer()
{
    if (!StopProcess("PULSE_TEST_RECORDER_PID") || !StopProcess("PULSE_TEST_SERVER_PID"))
        return false;
    const auto lostBy = Clock::now() + 5s;
    while (clickcapture::PulseServerReachable() && Clock::now() < lostBy)
        Sleep(50ms);
    return !clickcapture::PulseServerReachable();
}

// Starts the server again in the same folder, so its clients find it where they found the first one.
// Returns once it has been up for the script's settling time.
bool StartSoundServer()
{
    const auto started = e2e::Run({"bash", TAMBORO_PULSE_SCRIPT, "start"}, 30);
    if (started.status != 0)
        return false;
    std::istringstream lines(started.output);
    for (std::string line; std::getline(lines, line);) {
        for (const char* name : {"PULSE_TEST_SERVER_PID", "PULSE_TEST_RECORDER_PID"}) {
            const std::string prefix = std::string("export ") + name + "=";
            if (line.starts_with(prefix))
                setenv(name, line.substr(prefix.size()).c_str(), 1);
        }
    }
    return clickcapture::PulseServerReachable();
}

void DismissBox(const Tamboro& app, const std::string& box, const std::string& title)
{
    ASSERT_EQ(XdoTool({"windowfocus", "--sync", box, "key", "--delay", "0", "Return"}).status, 0);
    ASSERT_TRUE(clickcapture::WaitUntil([&] { return app.windowsTitled(title).empty(); }, 5s)) << "the box stayed";
}

// Nothing that should not happen can be seen happen except by waiting: long enough for a box, or for
// the program to die.
void WatchForAWhile()
{
    Sleep(1500ms);
}

TEST(DeviceLoss, SoundComesBackWithTheServerAndNoBoxShows)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    if (std::getenv("TAMBORO_OWN_PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "needs a PulseAudio server of its own to stop; run it through tests/e2e/own-pulse-server";

    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    Tamboro app(folder);
    ASSERT_TRUE(app.launch()) << "the main window did not show";
    ASSERT_TRUE(app.click(KickOnFifteenStepsThenStart()));
    auto heard = HeardAtLeast(5);
    ASSERT_GE(heard.size(), 5u) << "not heard before the loss; " << Describe(heard);

    // Lost while playing: nothing shows, and the sound returns with the server.
    ASSERT_TRUE(StopSoundServer()) << "the server did not go away";
    WatchForAWhile();
    ASSERT_TRUE(app.running()) << "the program died with its sound server";
    EXPECT_EQ(app.visibleWindowTitles(), std::vector<std::string>{"Tamboro 3"}) << "a box showed for a short loss";
    ASSERT_TRUE(StartSoundServer());
    heard = HeardAtLeast(5);
    EXPECT_GE(heard.size(), 5u) << "the sound did not come back while playing; " << Describe(heard);

    // Lost while stopped, back before Start: Start plays at once.
    ASSERT_TRUE(app.click({IDC_STOP}));
    ASSERT_TRUE(StopSoundServer());
    ASSERT_TRUE(StartSoundServer());
    ASSERT_TRUE(app.click({IDC_START}));
    heard = HeardAtLeast(5);
    EXPECT_GE(heard.size(), 5u) << "Start after the server's return was silent; " << Describe(heard);
    EXPECT_EQ(app.visibleWindowTitles(), std::vector<std::string>{"Tamboro 3"});

    // Still away at Start: one box says so, the pattern runs silently, and the sound comes back with the
    // server, with no Stop and Start.
    ASSERT_TRUE(app.click({IDC_STOP}));
    ASSERT_TRUE(StopSoundServer());
    Sleep(2500ms); // the output of a stopped program closes after two seconds, unseen while the server is away
    ASSERT_TRUE(app.click({IDC_START}));
    const std::string box = app.findWindow("Error Initializing Audio", 5);
    ASSERT_FALSE(box.empty()) << "Start without an output said nothing";
    EXPECT_EQ(app.windowsTitled("Error Initializing Audio").size(), 1u);
    DismissBox(app, box, "Error Initializing Audio");
    WatchForAWhile();
    EXPECT_EQ(app.visibleWindowTitles(), std::vector<std::string>{"Tamboro 3"}) << "more boxes while silent";
    ASSERT_TRUE(StartSoundServer());
    heard = HeardAtLeast(5);
    EXPECT_GE(heard.size(), 5u) << "the sound did not come back after a failed Start; " << Describe(heard);

    // Stop and Start still work, and Start still reloads the files: an unloadable one shows its box.
    ASSERT_TRUE(app.click({IDC_STOP}));
    ASSERT_TRUE(WriteUnloadable(folder / "kick.wav"));
    ASSERT_TRUE(app.click({IDC_START}));
    const std::string sourceBox = app.findWindow("Create Source Error", 5);
    ASSERT_FALSE(sourceBox.empty()) << "Start after Stop showed no box for the unloadable file";
    EXPECT_EQ(app.windowsTitled("Create Source Error").size(), 1u);
    DismissBox(app, sourceBox, "Create Source Error");
    Sleep(300ms); // time for a box of another track to show, which it must not
    EXPECT_TRUE(app.windowsTitled("Create Source Error").empty()) << "more boxes for the tracks that load";

    const auto began = Clock::now();
    ASSERT_TRUE(app.click({IDC_EXIT}));
    const auto status = app.waitForExit(2s);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    ASSERT_TRUE(status.has_value()) << "still running " << ms << " ms after Exit";
    EXPECT_EQ(*status, 0);
    const ProgramOutput output = app.output();
    EXPECT_TRUE(output.emptyButForSoundLog()) << "stdout:\n" << output.out << "\nstderr:\n" << output.err;
}

} // namespace
