// A pattern played in the window and the same pattern exported to a file sound alike: every onset heard
// live lies on the exported file's grid.
#include "E2eSession.h"

#include <algorithm>
#include <fstream>
#include <cmath>
#include <optional>

using namespace e2e;

namespace {

// Onsets 3, 3, 4, 2, 1 and 3 steps apart: a step played early, late, twice or not at all shows at once.
constexpr std::array<const char*, 4> kUnevenRows = {"x..x..x...x.....", "............x...", ".............x..",
                                                    "................"};
// Played to the sample, an onset heard live is on the exported one's time to within a frame or two.
constexpr double kSameIntervalMs = 1.0;
// A note may be lost, never moved: the test sound server now and then plays a gap (its queue ran dry),
// and a note due inside it is not heard. Room for one in two passes in a row: a program that loses a
// note of its own loses it every pass.
constexpr std::size_t kLostNotes = 1;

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

// How the onsets heard live lie on the exported grid, counted from the first of each.
struct Placement {
    std::size_t first = 0;          // the exported onset the first one heard is
    std::vector<double> live;       // per exported onset from `first` to the last one heard on its time:
                                    // its time heard live after the first, or NaN where it was lost
    std::vector<double> offGrid;    // heard onsets on no exported onset's time, in ms after the first
};

// The heard onsets laid on the grid with the first of them on exported onset `first`.
Placement PlaceFrom(const std::vector<long>& heard, const std::vector<long>& grid, std::size_t first)
{
    Placement placement{.first = first, .live = {0}, .offGrid = {}};
    std::size_t next = first + 1;
    for (std::size_t i = 1; i < heard.size(); ++i) {
        const double live = Milliseconds(heard[i] - heard[0]);
        std::size_t onGrid = next;
        while (onGrid < grid.size() && Milliseconds(grid[onGrid] - grid[first]) < live - kSameIntervalMs)
            ++onGrid;
        if (onGrid >= grid.size() || std::abs(Milliseconds(grid[onGrid] - grid[first]) - live) > kSameIntervalMs) {
            placement.offGrid.push_back(live);
            continue;
        }
        placement.live.resize(onGrid - first, std::nan(""));
        placement.live.push_back(live);
        next = onGrid + 1;
    }
    return placement;
}

// Playing starts at step 1, so the first onset heard is the export's second unless the sound server
// held the new stream back and the first notes fell in that gap (lost, never moved). It is taken to be
// the one of a pass's onsets that puts the most heard onsets on their exported time.
Placement Place(const std::vector<long>& heard, const std::vector<long>& grid, std::size_t onsetsPerPass)
{
    if (heard.empty())
        return {};
    Placement best = PlaceFrom(heard, grid, 0);
    for (std::size_t first = 1; first < onsetsPerPass; ++first) {
        Placement placement = PlaceFrom(heard, grid, first);
        if (placement.offGrid.size() < best.offGrid.size())
            best = std::move(placement);
    }
    return best;
}

// The fewest notes lost in any two passes in a row that were heard whole (their first and last notes
// are in the span heard), or nothing while less than two passes were heard.
std::optional<std::size_t> FewestLostInTwoPasses(const Placement& placement, std::size_t onsetsPerPass)
{
    const std::size_t window = 2 * onsetsPerPass;
    std::optional<std::size_t> fewest;
    for (std::size_t start = 0; start + window <= placement.live.size(); ++start) {
        const auto lost = static_cast<std::size_t>(std::count_if(placement.live.begin() + static_cast<std::ptrdiff_t>(start),
                                                                 placement.live.begin() + static_cast<std::ptrdiff_t>(start + window),
                                                                 [](double live) { return std::isnan(live); }));
        fewest = std::min(fewest.value_or(lost), lost);
    }
    return fewest;
}

// Plays `name`.tamboro in the window and exports it, and checks that every onset heard live is on the
// exported grid, and that two passes in a row lose at most kLostNotes of its notes. A gap of the test
// server is over in a moment, so the test listens on past one until two good passes are heard.
void ExpectLiveOnTheExportedGrid(const TempFolder& folder, const std::string& name, const std::string& title = "")
{
    constexpr std::size_t kOnsetsPerPass = 6;
    constexpr int kPasses = 10;
    const auto exported = RunHeadless({"--export", folder / (name + ".wav"), "--loops", std::to_string(kPasses),
                                       folder / (name + ".tamboro")});
    ASSERT_EQ(exported.status, 0) << exported.output;
    const std::vector<long> grid = ExportedOnsets(folder / (name + ".wav"));
    ASSERT_EQ(grid.size(), kPasses * kOnsetsPerPass) << "six onsets a pass";

    Tamboro app(folder);
    ASSERT_TRUE(app.launch({}, {folder / (name + ".tamboro")}, title.empty() ? name + ".tamboro - Tamboro 3" : title));
    clickcapture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(kCaptureRate));
    const long from = recorder.framesSoFar();
    ASSERT_TRUE(app.click({IDC_START}));
    // Two passes take 4 s; a new stream may be held back for its first seconds, and a gap costs a pass
    // or two more; ten passes fit the exported grid. Judged four times a second: a busy listener would
    // take the machine from the program it hears.
    (void)clickcapture::WaitUntil([&] {
        const Placement placement = Place(HeardAfter(recorder.snapshot(), from), grid, kOnsetsPerPass);
        return FewestLostInTwoPasses(placement, kOnsetsPerPass).value_or(kLostNotes + 1) <= kLostNotes;
    }, 16s, 250ms);
    const std::vector<float> samples = recorder.stop();
    const std::vector<long> heard = HeardAfter(samples, from);
    const Placement placement = Place(heard, grid, kOnsetsPerPass);
    // A silence is told apart: the recorder stopped hearing, or the program stopped sounding.
    std::printf("  recorded %.3f s after Start\n", Milliseconds(static_cast<long>(samples.size()) - from) / 1000);
    std::printf("  heard (ms):");
    for (const long onset : heard)
        std::printf(" %.3f", Milliseconds(onset - from));
    std::printf("\n");

    std::printf("  the first onset heard is the export's onset %zu\n", placement.first + 1);
    for (std::size_t i = 1; i < placement.live.size(); ++i) {
        if (std::isnan(placement.live[i]))
            std::printf("  export's onset %2zu: lost\n", placement.first + i + 1);
        else
            std::printf("  export's onset %2zu: live %9.3f ms after the first, on its time\n", placement.first + i + 1, placement.live[i]);
    }
    for (const double live : placement.offGrid)
        ADD_FAILURE() << "an onset heard " << live << " ms after the first is on no exported onset's time";
    ASSERT_TRUE(placement.offGrid.empty()) << placement.offGrid.size() << " onsets moved off the exported grid";
    const auto fewestLost = FewestLostInTwoPasses(placement, kOnsetsPerPass);
    ASSERT_TRUE(fewestLost) << "two passes were heard; the program's error output:\n" << app.output().err;
    EXPECT_LE(*fewestLost, kLostNotes) << "notes lost in the best two passes in a row";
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

// A song of patterns of different lengths (five steps, then three twice; swung), played from its first
// row's step 0 and exported from there: six onsets a pass, 4, 1, 2, 1, 2 and 1 steps apart.
TEST(ExportAgreement, ASongOfPatternsOfDifferentLengthsAgreesToo)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    std::ofstream(folder / "song.tamboro") << R"({"format": "tamboro-pattern", "version": 3, "tempo": 120,
        "resolution": "1/16", "swing": 58,
        "tracks": [{"file": "kick.wav"}, {"file": "snare.wav"}, {"file": "c_hihat.wav"}, {"file": "hihat.wav"}],
        "patterns": [
          {"length": 5, "tracks": [{"steps": "x...x..........."}, {"steps": "................"},
                                   {"steps": "................"}, {"steps": "................"}]},
          {"length": 3, "tracks": [{"steps": "x.x............."}, {"steps": "................"},
                                   {"steps": "................"}, {"steps": "................"}]}],
        "song": [{"pattern": 1, "repeats": 1}, {"pattern": 2, "repeats": 2}]})";
    ExpectLiveOnTheExportedGrid(folder, "song", "song.tamboro - Pattern 1 of 2 - Tamboro 3");
}

// Steps of their own: a kick rolled twice and one nudged late, a snare quieter, one nudged early and one
// louder: six onsets a pass, off the plain grid where the step values put them.
TEST(ExportAgreement, StepsWithTheirOwnVelocityNudgeAndRollAgreeToo)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    std::ofstream(folder / "steps.tamboro") << R"({"format": "tamboro-pattern", "version": 3, "tempo": 120,
        "resolution": "1/16",
        "tracks": [{"file": "kick.wav"}, {"file": "snare.wav"}, {"file": "c_hihat.wav"}, {"file": "hihat.wav"}],
        "patterns": [{"length": 16, "tracks": [
          {"steps": "x.....x.........", "ratchet": [2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
           "nudge": [0, 0, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0]},
          {"steps": "..........x..x.x", "velocity": [100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 50, 100, 100, 100, 100, 120],
           "nudge": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -20, 0, 0]},
          {"steps": "................"}, {"steps": "................"}]}]})";
    ExpectLiveOnTheExportedGrid(folder, "steps");
}

} // namespace
