// A pattern played in the window and the same pattern exported to a file sound alike: every onset heard
// live lies on the exported file's grid.
#include "E2eSession.h"

#include <cmath>

using namespace e2e;

namespace {

// Onsets 3, 3, 4, 2, 1 and 3 steps apart: a step played early, late, twice or not at all shows at once.
constexpr std::array<const char*, 4> kUnevenRows = {"x..x..x...x.....", "............x...", ".............x..",
                                                    "................"};
// Played to the sample, an onset heard live is on the exported one's time to within a frame or two.
constexpr double kSameIntervalMs = 1.0;
// A note may be lost, never moved: the test sound server now and then plays a gap (its queue ran dry),
// and a note due inside it is not heard. Room for two.
constexpr std::size_t kLostNotes = 2;

std::vector<long> ExportedOnsets(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.samplerate != kCaptureRate || info.channels != 2)
        return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> left(static_cast<std::size_t>(read));
    for (std::size_t frame = 0; frame < left.size(); ++frame)
        left[frame] = frames[frame * 2];
    return clickcapture::FindOnsets(left, 0.1f, kCaptureRate / 20);
}

double Milliseconds(long frames)
{
    return static_cast<double>(frames) * 1000.0 / kCaptureRate;
}

// Onsets heard after `from` (a frame of the recording), in frames of the recording.
std::vector<long> HeardAfter(const std::vector<float>& samples, long from)
{
    std::vector<long> heard;
    for (const long onset : clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 20)) {
        if (onset >= from)
            heard.push_back(onset);
    }
    return heard;
}

// Where the first onset heard lies among a pass's onsets: the place whose intervals agree most with
// the heard ones. Playing starts at step 1, so it is the export's second onset unless the sound
// server held the new stream back and the first notes fell in that gap (lost, never moved).
std::size_t FirstHeardOnGrid(const std::vector<long>& heard, const std::vector<long>& grid, std::size_t onsetsPerPass)
{
    std::size_t best = 0;
    int bestAgreeing = -1;
    for (std::size_t place = 0; place < onsetsPerPass; ++place) {
        int agreeing = 0;
        for (std::size_t i = 1; i < heard.size() && place + i < grid.size(); ++i)
            agreeing += std::abs(Milliseconds(heard[i] - heard[i - 1]) - Milliseconds(grid[place + i] - grid[place + i - 1])) <= kSameIntervalMs;
        if (agreeing > bestAgreeing)
            best = place, bestAgreeing = agreeing;
    }
    return best;
}

// Plays `name`.tamboro in the window and exports it, and compares the intervals between onsets.
void ExpectLiveOnTheExportedGrid(const TempFolder& folder, const std::string& name)
{
    constexpr std::size_t kOnsetsPerPass = 6;
    constexpr std::size_t kOnsetsCompared = 12; // two passes
    const auto exported = RunHeadless({"--export", folder / (name + ".wav"), "--loops", "4", folder / (name + ".tamboro")});
    ASSERT_EQ(exported.status, 0) << exported.output;
    const std::vector<long> grid = ExportedOnsets(folder / (name + ".wav"));
    ASSERT_EQ(grid.size(), 4 * kOnsetsPerPass) << "six onsets a pass, four passes";

    Tamboro app(folder);
    ASSERT_TRUE(app.launch({}, {folder / (name + ".tamboro")}, name + ".tamboro - Tamboro 3"));
    clickcapture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(kCaptureRate));
    const long from = recorder.framesSoFar();
    ASSERT_TRUE(app.click({IDC_START}));
    // Two passes take 4 s; a new stream may be held back for its first seconds.
    (void)clickcapture::WaitUntil([&] { return HeardAfter(recorder.snapshot(), from).size() >= kOnsetsCompared; }, 12s);
    std::vector<long> heard = HeardAfter(recorder.stop(), from);
    ASSERT_GE(heard.size(), kOnsetsCompared) << "two passes hold twelve onsets";
    heard.resize(kOnsetsCompared);

    const std::size_t first = FirstHeardOnGrid(heard, grid, kOnsetsPerPass);
    std::printf("  the first onset heard is the export's onset %zu\n", first + 1);
    // Every onset heard lies on an exported onset's time, counted from the first of each; the exported
    // onsets passed over are the notes lost.
    std::size_t next = first + 1;
    std::size_t lost = 0;
    for (std::size_t i = 1; i < heard.size(); ++i) {
        const double live = Milliseconds(heard[i] - heard[0]);
        std::size_t onGrid = next;
        while (onGrid < grid.size() && Milliseconds(grid[onGrid] - grid[first]) < live - kSameIntervalMs)
            ++onGrid;
        const bool on = onGrid < grid.size() && std::abs(Milliseconds(grid[onGrid] - grid[first]) - live) <= kSameIntervalMs;
        std::printf("  onset %2zu: live %9.3f ms%s\n", i, live, on ? ", on the export's grid" : "");
        ASSERT_TRUE(on) << "onset " << i << " heard " << live << " ms after the first is on no exported onset's time";
        lost += onGrid - next;
        next = onGrid + 1;
    }
    EXPECT_LE(lost, kLostNotes) << "notes lost";
}

TEST(ExportAgreement, EveryOnsetHeardLiveIsOnTheExportedGrid)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    WritePattern(folder / "uneven.tamboro", 120, 16, "1/16", kUnevenRows);
    ExpectLiveOnTheExportedGrid(folder, "uneven");
}

// The same with swing (steps 3 and 13 come late), accents and a panned, quieter kick.
TEST(ExportAgreement, ASwungAccentedPannedPatternAgreesToo)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    WritePattern(folder / "swung.tamboro", 120, 16, "1/16", kUnevenRows,
                 R"("swing": 62, "accent": "...x........x...", "accent_db": 6,)",
                 {R"(, "pan": -60, "level_db": -3)", R"(, "pan": -20)", "", ""});
    ExpectLiveOnTheExportedGrid(folder, "swung");
}

} // namespace
