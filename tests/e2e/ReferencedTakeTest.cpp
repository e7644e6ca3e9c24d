// Long takes of the real program, heard beside a reference click that another client plays on the other
// channel of the same sink. The sound server, or the recorder, can slip: the reference then slips too,
// so each note is placed by the reference rather than by the recording's frame count. What is left is
// Tamboro's own: every note on one grid, and none lost where the reference played on.
#include "E2eSession.h"

using namespace e2e;

namespace {

constexpr long kReferencePeriod = 4800; // 100 ms at the sink's rate: no step length divides it
constexpr int kTakeSeconds = 30;

// A stereo file as long as a take and its margins: silence on the left, a 2 ms click every
// kReferencePeriod frames on the right.
bool WriteReference(const std::string& path, int seconds)
{
    SF_INFO info{.samplerate = kCaptureRate, .channels = 2, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<short> frames(static_cast<std::size_t>(seconds) * kCaptureRate * 2, 0);
    for (std::size_t frame = 0; frame < frames.size() / 2; frame += kReferencePeriod) {
        for (std::size_t i = frame; i < frame + 96; ++i)
            frames[2 * i + 1] = 20000;
    }
    const auto count = static_cast<sf_count_t>(frames.size() / 2);
    const bool written = sf_writef_short(file, frames.data(), count) == count;
    return sf_close(file) == 0 && written;
}

// A process that runs beside the take until the end of its scope.
class Beside {
public:
    explicit Beside(std::vector<std::string> arguments)
    {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
    }
    ~Beside()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

// The notes of a take, each placed in the reference's time: frames since its first click, counted by
// its clicks, so that what the server or recorder lost or added between them falls out.
struct Verdict {
    int heard = 0;           // notes heard where the reference ran evenly
    int inGaps = 0;          // notes heard inside a stretch where the reference did not
    int due = 0;             // steps due from the first note placed to the last
    std::vector<long> offGrid; // notes off the first one's grid: frames off, in reference time
    int lost = 0;            // due steps not heard, where the reference ran evenly
    int excused = 0;         // due steps not heard inside a stretch where the reference did not
    int referenceGaps = 0;
};

Verdict Judge(const std::vector<long>& notes, const std::vector<long>& reference, long stepFrames)
{
    Verdict verdict;
    if (reference.size() < 2)
        return verdict;
    // Which click of the reference each heard one is, and where the intervals between them are uneven.
    std::vector<long> clickIndex{0};
    std::vector<std::pair<long, long>> gaps; // in reference time, [from, to)
    for (std::size_t i = 1; i < reference.size(); ++i) {
        const long interval = reference[i] - reference[i - 1];
        clickIndex.push_back(clickIndex.back() + std::max(1L, std::lround(static_cast<double>(interval) / kReferencePeriod)));
        if (interval != kReferencePeriod)
            gaps.emplace_back(clickIndex[i - 1] * kReferencePeriod, clickIndex[i] * kReferencePeriod);
    }
    verdict.referenceGaps = static_cast<int>(gaps.size());
    auto inGap = [&](long time) {
        return std::any_of(gaps.begin(), gaps.end(), [&](const auto& gap) { return time >= gap.first && time < gap.second; });
    };
    // A frame of the recording in reference time, or nothing outside the reference's even stretches.
    auto referenceTime = [&](long frame) -> std::optional<long> {
        const auto after = std::upper_bound(reference.begin(), reference.end(), frame);
        if (after == reference.begin() || (after == reference.end() && frame - reference.back() >= kReferencePeriod))
            return std::nullopt;
        const auto i = static_cast<std::size_t>(after - reference.begin() - 1);
        const long time = clickIndex[i] * kReferencePeriod + (frame - reference[i]);
        return inGap(time) ? std::nullopt : std::optional(time);
    };

    std::vector<long> placed;
    for (const long note : notes) {
        if (const auto time = referenceTime(note))
            placed.push_back(*time);
        else
            ++verdict.inGaps;
    }
    verdict.heard = static_cast<int>(placed.size());
    if (placed.empty())
        return verdict;
    const long origin = placed.front();
    std::vector<long> steps;
    for (const long time : placed) {
        const long step = std::lround(static_cast<double>(time - origin) / static_cast<double>(stepFrames));
        if (const long off = time - origin - step * stepFrames; off != 0)
            verdict.offGrid.push_back(off);
        else
            steps.push_back(step);
    }
    verdict.due = static_cast<int>((placed.back() - origin) / stepFrames) + 1;
    for (long step = 0; step < verdict.due; ++step) {
        if (std::find(steps.begin(), steps.end(), step) != steps.end())
            continue;
        if (inGap(origin + step * stepFrames))
            ++verdict.excused;
        else
            ++verdict.lost;
    }
    return verdict;
}

struct Take {
    const char* resolution;
    long stepFrames; // at 120 BPM
};

class ReferencedTakes : public testing::TestWithParam<Take> {};

// Every step of track 1 clicks, panned hard left; the reference plays on the right.
TEST_P(ReferencedTakes, EveryNoteOnOneGridAndNoneLostWhereTheServerPlayedOn)
{
    if (const auto missing = MissingServices())
        GTEST_SKIP() << *missing;
    const Take take = GetParam();
    TempFolder folder;
    ASSERT_TRUE(WriteDefaultSounds(folder));
    ASSERT_TRUE(WriteReference(folder / "reference.wav", kTakeSeconds + 10));
    WritePattern(folder / "take.tamboro", 120, 16, take.resolution,
                 {"xxxxxxxxxxxxxxxx", "................", "................", "................"}, "",
                 {R"(, "pan": -100)", "", "", ""});
    Tamboro app(folder);
    ASSERT_TRUE(app.launch({}, {folder / "take.tamboro"}, "take.tamboro - Tamboro 3"));

    clickcapture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(kCaptureRate, 2)) << "parec did not start";
    Beside reference({"paplay", folder / "reference.wav"});
    ASSERT_TRUE(reference.started()) << "paplay did not start";
    Sleep(500ms);
    ASSERT_TRUE(app.click({IDC_START}));
    Sleep(std::chrono::seconds(kTakeSeconds));
    ASSERT_TRUE(app.click({IDC_STOP}));
    Sleep(300ms);
    const auto samples = recorder.stop();

    const auto notes = clickcapture::FindOnsets(clickcapture::Channel(samples, 2, 0), 0.1f, kCaptureRate / 100);
    const auto clicks = clickcapture::FindOnsets(clickcapture::Channel(samples, 2, 1), 0.1f, kCaptureRate / 100);
    const Verdict verdict = Judge(notes, clicks, take.stepFrames);
    std::printf("%s: %d notes on the grid of %d due, %d lost, %d off the grid; the reference had %d uneven "
                "stretches, with %d notes heard and %d steps missed inside them\n",
                take.resolution, verdict.heard - static_cast<int>(verdict.offGrid.size()),
                verdict.due, verdict.lost, static_cast<int>(verdict.offGrid.size()), verdict.referenceGaps,
                verdict.inGaps, verdict.excused);

    ASSERT_GE(verdict.due, kTakeSeconds * 48000 / take.stepFrames * 9 / 10) << "the take was not heard through";
    std::string off;
    for (const long frames : verdict.offGrid)
        off += std::to_string(frames) + " ";
    EXPECT_TRUE(verdict.offGrid.empty()) << "frames off the grid: " << off;
    // Room for one late wake-up of the program.
    EXPECT_LE(verdict.lost, 1);
    // A reference that stumbles all through would excuse anything.
    EXPECT_LE(verdict.excused, verdict.due / 20) << "the server or the recorder slipped too often to judge";
    EXPECT_TRUE(app.running());
    if (HasFailure())
        std::printf("the program's error output:\n%s", app.output().err.c_str());
}

INSTANTIATE_TEST_SUITE_P(OnTheSink, ReferencedTakes, testing::Values(Take{"1/16", 6000}, Take{"1/32", 3000}),
                         [](const auto& info) { return info.param.stepFrames == 6000 ? "Sixteenths" : "ThirtySeconds"; });

} // namespace
