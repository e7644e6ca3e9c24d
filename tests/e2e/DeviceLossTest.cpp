// The sound server goes away while a pattern plays: the window must stay usable and end cleanly.
#include "E2eSession.h"

using namespace e2e;

namespace {

bool StopProcess(const char* pidVariable)
{
    const char* pid = std::getenv(pidVariable);
    return pid != nullptr && kill(static_cast<pid_t>(std::atol(pid)), SIGTERM) == 0;
}

TEST(DeviceLoss, WindowStaysUsableAndExitIsClean)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    if (std::getenv("TAMBORO_OWN_PULSE_SERVER") == nullptr)
        GTEST_SKIP() << "needs a PulseAudio server of its own to stop; run it through tests/e2e/own-pulse-server";

    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    Tamboro app(folder);
    ASSERT_TRUE(app.launch()) << "the main window did not show";
    std::vector<int> row;
    for (int step = 1; step < kStepsPerRow; ++step)
        row.push_back(CellId(1, step));
    row.push_back(IDC_START);
    ASSERT_TRUE(app.click(row));

    // The pattern is heard on this server first, so what follows is a loss and not a silence throughout.
    {
        clickcapture::MonitorRecorder recorder;
        ASSERT_TRUE(recorder.start(kCaptureRate));
        const long from = recorder.framesSoFar();
        Sleep(1000ms);
        const auto heard = OnsetsAfter(recorder.stop(), from);
        ASSERT_GE(heard.size(), 5u) << Describe(heard);
    }

    ASSERT_TRUE(StopProcess("PULSE_TEST_RECORDER_PID"));
    ASSERT_TRUE(StopProcess("PULSE_TEST_SERVER_PID"));
    const auto lostBy = Clock::now() + 5s;
    while (clickcapture::PulseServerReachable() && Clock::now() < lostBy)
        Sleep(50ms);
    ASSERT_FALSE(clickcapture::PulseServerReachable()) << "the server did not go away";

    Sleep(1500ms); // steps keep coming with nowhere to play
    ASSERT_TRUE(app.running()) << "the program died with its sound server";
    const auto shown = app.visibleWindowTitles();
    std::printf("visible windows after the loss:");
    for (const std::string& title : shown)
        std::printf(" \"%s\"", title.c_str());
    std::printf("\n");

    // Stop works: Start is offered again, and it reloads the files, so an unloadable one shows its box.
    ASSERT_TRUE(app.click({IDC_STOP}));
    ASSERT_TRUE(WriteUnloadable(folder / "kick.wav"));
    ASSERT_TRUE(app.click({IDC_START}));
    const std::string box = app.findWindow("Create Source Error", 5);
    ASSERT_FALSE(box.empty()) << "Start after Stop showed no box for the unloadable file";
    EXPECT_EQ(app.windowsTitled("Create Source Error").size(), 1u);
    ASSERT_EQ(XdoTool({"windowfocus", "--sync", box, "key", "--delay", "0", "Return"}).status, 0);
    Sleep(300ms);
    EXPECT_TRUE(app.windowsTitled("Create Source Error").empty()) << "more boxes for the tracks that load";

    // Exit, while the pattern plays on without a device.
    const auto began = Clock::now();
    ASSERT_TRUE(app.click({IDC_EXIT}));
    const auto status = app.waitForExit(2s);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    ASSERT_TRUE(status.has_value()) << "still running " << ms << " ms after Exit";
    EXPECT_EQ(*status, 0);
    std::printf("Exit after the loss ended the process in %.0f ms\n", ms);
    const ProgramOutput output = app.output();
    std::printf("stdout: \"%s\"\nstderr: \"%s\"\n", output.out.c_str(), output.err.c_str());
    EXPECT_TRUE(output.empty());
}

} // namespace
