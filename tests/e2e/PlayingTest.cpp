// What a person hears after clicking the real window: onsets on the sink's monitor, timed from the click.
#include "E2eSession.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

using namespace e2e;

namespace {

// Where a step's onset may lie around its nominal moment after a click: a little before, as the
// click is marked once xdotool has sent it, and later by the output latency, the recorder's own lag
// and a busy machine. Both stay well inside a step, so the step is identified.
constexpr double kEarliestMs = -20.0;
constexpr double kLatestMs = 90.0;
// Each interval stays well inside a step of its nominal length, so no step is missed or doubled; the
// odd onset can land some milliseconds off on a busy machine. Over a run of steps, the median interval,
// the tempo, is held tight: a late onset moves the mean but not the median.
constexpr double kIntervalSlackMs = 30.0;
constexpr double kMedianIntervalSlackMs = 3.0;

class PlayingTamboro : public testing::Test {
protected:
    TempFolder folder;
    Tamboro app{folder};
    clickcapture::MonitorRecorder recorder;

    void SetUp() override
    {
        if (const auto missing = MissingServices())
            GTEST_SKIP() << *missing;
        ASSERT_TRUE(WriteDefaultSounds(folder));
        ASSERT_TRUE(app.launch()) << "the main window did not show";
        ASSERT_TRUE(recorder.start(kCaptureRate)) << "parec did not start";
    }

    // Clicks the controls, then marks the moment in the recording.
    long ClickAndMark(std::initializer_list<int> ids)
    {
        EXPECT_TRUE(app.click(ids));
        return recorder.framesSoFar();
    }

    static void ExpectStep(double onsetMs, int steps, const std::vector<double>& onsets)
    {
        EXPECT_GE(onsetMs, steps * kStepMs + kEarliestMs) << Describe(onsets);
        EXPECT_LE(onsetMs, steps * kStepMs + kLatestMs) << Describe(onsets);
    }

    // Returns the median interval.
    static double ExpectSpacing(const std::vector<double>& onsets, double intervalMs)
    {
        if (onsets.size() < 2)
            return 0;
        std::vector<double> intervals;
        double largest = 0;
        // A sound server that wakes late plays a gap, and everything after it comes that much later:
        // one interval may stretch, by less than half a step (a lost step would add a whole one).
        int stretched = 0;
        for (std::size_t i = 1; i < onsets.size(); ++i) {
            const double interval = onsets[i] - onsets[i - 1];
            intervals.push_back(interval);
            largest = std::max(largest, std::abs(interval - intervalMs));
            if (std::abs(interval - intervalMs) <= kIntervalSlackMs)
                continue;
            const bool gap = interval > intervalMs && interval - intervalMs < intervalMs / 2;
            EXPECT_TRUE(gap && ++stretched == 1) << "interval " << i << " is " << interval << " ms; " << Describe(onsets);
        }
        const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
        std::nth_element(intervals.begin(), middle, intervals.end());
        std::printf("  median interval %.2f ms, largest deviation from %.0f ms: %.2f ms\n", *middle, intervalMs, largest);
        return *middle;
    }
};

std::vector<int> TrackRow(int track, int firstStep)
{
    std::vector<int> cells;
    for (int step = firstStep; step < kStepsPerRow; ++step)
        cells.push_back(CellId(track, step));
    return cells;
}

TEST_F(PlayingTamboro, DefaultPatternFirstSoundsFifteenStepsAfterStartThenEverySixteen)
{
    const long start = ClickAndMark({IDC_START});
    Sleep(4300ms);
    const auto onsets = OnsetsAfter(recorder.stop(), start);

    std::printf("default pattern after Start: %s\n", Describe(onsets).c_str());
    ASSERT_EQ(onsets.size(), 2u) << Describe(onsets);
    ExpectStep(onsets[0], 15, onsets); // the first step played is step 1
    ExpectSpacing(onsets, 16 * kStepMs);
}

TEST_F(PlayingTamboro, FullRowSoundsOnEveryStepAndStopSilencesIt)
{
    ASSERT_TRUE(app.click(TrackRow(1, 1))); // step 0 is checked already
    const long start = ClickAndMark({IDC_START});
    Sleep(2000ms);
    const long stop = ClickAndMark({IDC_STOP});
    Sleep(1000ms);
    const auto samples = recorder.stop();

    std::vector<double> playing;
    for (const double onset : OnsetsAfter(samples, start)) {
        if (onset < static_cast<double>(stop - start) * 1000.0 / kCaptureRate)
            playing.push_back(onset);
    }
    std::printf("full row: %s\n", Describe(playing).c_str());
    ASSERT_GE(playing.size(), 14u) << Describe(playing);
    EXPECT_NEAR(ExpectSpacing(playing, kStepMs), kStepMs, kMedianIntervalSlackMs) << Describe(playing);

    // The step under way when Stop came may still sound, once; nothing after it.
    const auto afterStop = OnsetsAfter(samples, stop);
    std::printf("after Stop: %s\n", Describe(afterStop).c_str());
    EXPECT_LE(afterStop.size(), 1u) << Describe(afterStop);
    if (!afterStop.empty()) {
        EXPECT_LT(afterStop.front(), kStepMs + kLatestMs) << Describe(afterStop);
    }
}

TEST_F(PlayingTamboro, LengthFourPlaysStepsOneTwoThreeThenZero)
{
    ASSERT_TRUE(app.typeInto(IDC_BEATS, "4"));
    const long start = ClickAndMark({IDC_START});
    Sleep(2100ms);
    const auto onsets = OnsetsAfter(recorder.stop(), start);

    // Only step 0 is checked: it comes after steps 1, 2 and 3, then every fourth step.
    std::printf("length 4: %s\n", Describe(onsets).c_str());
    ASSERT_GE(onsets.size(), 3u) << Describe(onsets);
    ExpectStep(onsets[0], 3, onsets);
    ExpectSpacing(onsets, 4 * kStepMs);
}

TEST_F(PlayingTamboro, UnloadableFileGivesOneBoxAndTheOtherTracksPlay)
{
    ASSERT_TRUE(WriteUnloadable(folder / "kick.wav"));
    ASSERT_TRUE(app.click({CellId(2, 8)})); // track 1 keeps its step 0
    ASSERT_TRUE(app.click({IDC_START}));

    const std::string box = app.findWindow("Create Source Error", 5);
    ASSERT_FALSE(box.empty()) << "no \"Create Source Error\" box";
    EXPECT_EQ(app.windowsTitled("Create Source Error").size(), 1u);
    ASSERT_EQ(XdoTool({"windowfocus", "--sync", box, "key", "--delay", "0", "Return"}).status, 0);
    // Start carries on from the box: the others load, then step 1 plays.
    const long dismissed = recorder.framesSoFar();
    Sleep(3300ms);
    const auto onsets = OnsetsAfter(recorder.stop(), dismissed);

    EXPECT_TRUE(app.windowsTitled("Create Source Error").empty()) << "a second box";
    // Track 2 on step 8 only; track 1 would have added one at step 0 (1 875 ms).
    std::printf("track 2 after the box: %s\n", Describe(onsets).c_str());
    ASSERT_EQ(onsets.size(), 2u) << Describe(onsets);
    ExpectStep(onsets[0], 7, onsets);
    ExpectSpacing(onsets, 16 * kStepMs);
}

// CPU seconds a thread of `pid` has used: its user and system time from /proc.
double ThreadCpuSeconds(pid_t pid, pid_t thread)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2)); // the name may hold spaces
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A negative tempo makes every check fire a step. Played at a real-time priority, a clock that never
// blocks is killed by the kernel within a second or two; the program must live on, and the window must
// not spend itself marking steps nobody can see.
TEST_F(PlayingTamboro, ANegativeTempoPlaysOnWithoutKillingTheProgram)
{
    ASSERT_TRUE(app.typeInto(IDC_BPM, "-1"));
    ASSERT_TRUE(app.typeInto(IDC_BEATS, "999999999"));
    ASSERT_TRUE(app.click({IDC_START}));
    Sleep(3000ms);
    const double windowBefore = ThreadCpuSeconds(app.pid(), app.pid());
    Sleep(2000ms);
    const double windowCpu = (ThreadCpuSeconds(app.pid(), app.pid()) - windowBefore) / 2.0;
    ASSERT_TRUE(app.running()) << "the program died while playing";
    std::printf("the window's thread used %.1f %% of a core\n", 100 * windowCpu);
    EXPECT_LT(windowCpu, 0.3) << "the window repaints for every step";
    ASSERT_TRUE(app.click({IDC_STOP}));
    Sleep(300ms);
    EXPECT_TRUE(app.running());
}

// The whole program stopped by the system while it plays (SIGSTOP, as a stalled machine stops it):
// the sound server runs dry and the notes due meanwhile may be lost, but every onset after the stall is
// on its original frame. A gap, never a shift.
TEST(Stalls, NoOnsetMovesOffTheGridAfterTheProgramStalls)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    WritePattern(folder / "clicks.tamboro", 120, 16, "1/16",
                 {"xxxxxxxxxxxxxxxx", "................", "................", "................"});
    Tamboro app(folder);
    ASSERT_TRUE(app.launch({}, {folder / "clicks.tamboro"}, "clicks.tamboro - Tamboro 3"));
    clickcapture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(kCaptureRate));
    ASSERT_TRUE(app.click({IDC_START}));
    Sleep(1500ms);
    for (const auto stall : {80ms, 20ms, 80ms}) {
        ASSERT_EQ(kill(app.pid(), SIGSTOP), 0);
        Sleep(stall);
        ASSERT_EQ(kill(app.pid(), SIGCONT), 0);
        Sleep(1200ms);
    }
    const auto samples = recorder.stop();
    const auto onsets = clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 50);
    ASSERT_GE(onsets.size(), 30u);
    // The sink runs at the capture's rate: 6000 of its frames to a step.
    constexpr long kStepFrames = 6000;
    int lost = 0;
    std::string offGrid;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const long interval = onsets[i] - onsets[i - 1];
        if (interval % kStepFrames != 0)
            offGrid += std::to_string(i) + ": " + std::to_string(interval) + " frames; ";
        lost += static_cast<int>(interval / kStepFrames) - 1;
    }
    EXPECT_TRUE(offGrid.empty()) << "onsets off the grid after a stall: " << offGrid;
    EXPECT_LE(lost, 4) << "an 80 ms stall loses a note at most, twice; a 20 ms one none";
    std::printf("%zu onsets, %d lost to the stalls\n", onsets.size(), lost);
    ASSERT_TRUE(app.running());
}

} // namespace
