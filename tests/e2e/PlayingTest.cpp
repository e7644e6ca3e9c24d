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

// Onsets heard after a click, laid on the steps due from it: steps firstStep, firstStep + stepsApart,
// and so on. The test sound server now and then plays a gap (its queue ran dry), and a step due inside
// it is lost; an onset is never moved off its step, or doubled.
struct StepsHeard {
    std::vector<double> onsets;
    std::vector<int> dueIndex; // per onset: which due step it is (0 the first), or -1 when it is on none
    int firstStep = 0;
    int stepsApart = 1;

    StepsHeard(std::vector<double> heard, int first, int apart)
        : onsets(std::move(heard)), firstStep(first), stepsApart(apart)
    {
        int next = 0;
        for (const double onset : onsets) {
            int index = next;
            while (dueMs(index) + kLatestMs < onset)
                ++index;
            const bool onStep = onset >= dueMs(index) + kEarliestMs;
            dueIndex.push_back(onStep ? index : -1);
            if (onStep)
                next = index + 1;
        }
    }

    double dueMs(int index) const { return (firstStep + index * stepsApart) * kStepMs; }

    bool allOnSteps() const { return std::find(dueIndex.begin(), dueIndex.end(), -1) == dueIndex.end(); }

    // The onsets of the longest run of due steps heard one after another, none lost between them.
    std::vector<double> longestRun() const
    {
        std::size_t bestFrom = 0, bestLength = 0;
        for (std::size_t from = 0; from < onsets.size();) {
            std::size_t length = 1;
            while (dueIndex[from] >= 0 && from + length < onsets.size() &&
                   dueIndex[from + length] == dueIndex[from + length - 1] + 1)
                ++length;
            if (dueIndex[from] >= 0 && length > bestLength)
                bestFrom = from, bestLength = length;
            from += length;
        }
        return {onsets.begin() + static_cast<std::ptrdiff_t>(bestFrom),
                onsets.begin() + static_cast<std::ptrdiff_t>(bestFrom + bestLength)};
    }

    std::string describe() const
    {
        std::string text = Describe(onsets) + "; on the steps after the click:";
        for (const int index : dueIndex)
            text += index < 0 ? std::string(" none") : " " + std::to_string(firstStep + index * stepsApart);
        return text;
    }
};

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

    // Listens for at least `least`, then on until `heard` holds for the onsets since `mark` or `most`
    // has passed; the onsets since `mark`. The recorder goes on.
    template <class Enough>
    std::vector<double> ListenFrom(long mark, std::chrono::milliseconds least, std::chrono::milliseconds most, Enough heard)
    {
        Sleep(least);
        // Judged ten times a second: a busy listener would take the machine from the program it hears.
        (void)clickcapture::WaitUntil([&] { return heard(OnsetsAfter(recorder.snapshot(), mark)); }, most - least, 100ms);
        return OnsetsAfter(recorder.snapshot(), mark);
    }

    // Every onset heard is on a due step, and at least `inARow` due steps were heard one after
    // another, evenly spaced. Returns their median interval.
    static double ExpectSteps(const StepsHeard& steps, std::size_t inARow, double intervalMs)
    {
        EXPECT_TRUE(steps.allOnSteps()) << "an onset on no due step: " << steps.describe();
        const std::vector<double> run = steps.longestRun();
        EXPECT_GE(run.size(), inARow) << "due steps heard in a row; " << steps.describe();
        return ExpectSpacing(run, intervalMs);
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
    // The first step played is step 1: the kick is fifteen steps on.
    auto heard = [](const std::vector<double>& onsets) { return StepsHeard(onsets, 15, 16).longestRun().size() >= 2; };
    const StepsHeard steps(ListenFrom(start, 4300ms, 8300ms, heard), 15, 16);

    std::printf("default pattern after Start: %s\n", steps.describe().c_str());
    ExpectSteps(steps, 2, 16 * kStepMs);
}

TEST_F(PlayingTamboro, FullRowSoundsOnEveryStepAndStopSilencesIt)
{
    ASSERT_TRUE(app.click(TrackRow(1, 1))); // step 0 is checked already
    const long start = ClickAndMark({IDC_START});
    // A whole pass in a row, so that a step lost every pass cannot hide in a gap of the server.
    auto heard = [](const std::vector<double>& onsets) { return StepsHeard(onsets, 0, 1).longestRun().size() >= 16; };
    (void)ListenFrom(start, 2000ms, 5000ms, heard);
    const long stop = ClickAndMark({IDC_STOP});
    Sleep(1000ms); // the silence after Stop, heard for a while
    const auto samples = recorder.stop();

    std::vector<double> playing;
    for (const double onset : OnsetsAfter(samples, start)) {
        if (onset < static_cast<double>(stop - start) * 1000.0 / kCaptureRate)
            playing.push_back(onset);
    }
    const StepsHeard steps(playing, 0, 1);
    std::printf("full row: %s\n", steps.describe().c_str());
    EXPECT_NEAR(ExpectSteps(steps, 16, kStepMs), kStepMs, kMedianIntervalSlackMs) << steps.describe();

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
    // Only step 0 is checked: it comes after steps 1, 2 and 3, then every fourth step.
    auto heard = [](const std::vector<double>& onsets) { return StepsHeard(onsets, 3, 4).longestRun().size() >= 3; };
    const StepsHeard steps(ListenFrom(start, 2100ms, 5000ms, heard), 3, 4);

    std::printf("length 4: %s\n", steps.describe().c_str());
    ExpectSteps(steps, 3, 4 * kStepMs);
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
    // Track 2 on step 8 only, seven steps on; track 1 would have added one at step 0 (1 875 ms).
    auto heard = [](const std::vector<double>& onsets) { return StepsHeard(onsets, 7, 16).longestRun().size() >= 2; };
    const StepsHeard steps(ListenFrom(dismissed, 3300ms, 7300ms, heard), 7, 16);

    EXPECT_TRUE(app.windowsTitled("Create Source Error").empty()) << "a second box";
    std::printf("track 2 after the box: %s\n", steps.describe().c_str());
    ExpectSteps(steps, 2, 16 * kStepMs);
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
