#include "MainWindowFixture.h"

#include "app/StepClockThread.h"

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

using namespace platform;
using namespace audio;

namespace {

constexpr int kRate = 48000;

// A mono 16-bit file of `frames` samples, all equal to `value`: each track's level tells it apart in the mix.
void WriteWave(const std::string& path, int frames, short value)
{
    SF_INFO info{.samplerate = kRate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<std::size_t>(frames), value);
    sf_write_short(file, samples.data(), frames);
    sf_close(file);
}

long OpenFileCount()
{
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double SecondsSince(Ticks began)
{
    return static_cast<double>(Now() - began) / static_cast<double>(TickFrequency());
}

// Handles events as the program's own loop does, without QTest::qWait's pauses between passes.
void RunEventsFor(double seconds)
{
    const Ticks began = Now();
    ProcessEventsUntil([&] { return SecondsSince(began) >= seconds; });
}

// The main window on an offline engine, with fixture sounds and the real step clock on demand.
class OfflineWindow : public MainWindow {
protected:
    QTemporaryDir folder;
    MasteringVoice* master = nullptr;
    std::unique_ptr<StepClockThread> clock;

    void SetUp() override
    {
        MainWindow::SetUp();
        std::string reason;
        ASSERT_EQ(AudioEngine::Create(engine->audio, reason), kAudioOk) << reason;
        ASSERT_EQ(engine->audio->createOfflineMasteringVoice(master, kRate, 2), kAudioOk);
        for (int track = 1; track <= 4; ++track)
            UseSound(track, 480, static_cast<short>(1000 * track));
    }

    void TearDown() override
    {
        engine->quit = true;
        clock.reset();
        MainWindow::TearDown();
    }

    void UseSound(int track, int frames, short value)
    {
        const std::string path = folder.filePath(QString("track%1.wav").arg(track)).toStdString();
        WriteWave(path, frames, value);
        dialog->setText(FileBoxId(track), path);
    }

    void CheckRow(int track, bool checked)
    {
        for (int step = 0; step < kStepsPerRow; ++step)
            dialog->setChecked(CellId(track, step), checked);
    }

    void StartClock() { clock = std::make_unique<StepClockThread>(); }

    bool HasVoice(int track)
    {
        return engine->slots[track - 1]->voice != nullptr; // the UI thread's, as this test's
    }
};

TEST_F(OfflineWindow, ThousandsOfStartsAndStopsLeaveOpenFilesAndMemoryFlat)
{
    // Steps keep firing between the commands, so Start and Stop meet steps under way.
    dialog->setText(IDC_BPM, "600");
    dialog->selectListItem(IDC_RESOLUTION, 0);
    for (int track = 1; track <= 4; ++track)
        CheckRow(track, true);
    StartClock();

    std::vector<float> block(512 * 2);
    constexpr int kBlocksToHearAStep = 16; // 170 ms at 48 kHz
    int startsHeard = 0;
    auto cycles = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Click(IDC_START);
            QTest::qWait(1); // the real loop runs between commands, as a person's clicks leave it
            // The first step lies a lead ahead of the moment Start ended, which a sanitizer's slow Start
            // puts a few blocks on: mix until it sounds, as an output would.
            bool sounded = false;
            for (int rendered = 0; rendered < kBlocksToHearAStep && !sounded; ++rendered) {
                engine->audio->renderOffline(block);
                sounded = std::any_of(block.begin(), block.end(), [](float s) { return s != 0; });
            }
            startsHeard += sounded ? 1 : 0;
            Click(IDC_STOP);
        }
    };
    constexpr int kWarmUp = 50;
    constexpr int kCycles = 2000;
    cycles(kWarmUp);
    const long filesBefore = OpenFileCount();
    const long residentBefore = ResidentKilobytes();
    const Ticks began = Now();
    cycles(kCycles - kWarmUp);
    const double seconds = SecondsSince(began);
    const long filesAfter = OpenFileCount();
    const long residentAfter = ResidentKilobytes();
    std::printf("soak: %d cycles in %.2f s; open files %ld -> %ld; resident %ld -> %ld kB; %d Starts heard\n",
                kCycles, seconds, filesBefore, filesAfter, residentBefore, residentAfter, startsHeard);

    EXPECT_LE(filesAfter, filesBefore + 2) << "a leak of one descriptor per Start would show thousands";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back and keep records of their own (ThreadSanitizer one for every
    // suppressed report); the plain build measures the memory, and AddressSanitizer's leak check covers
    // its build.
    (void)residentAfter;
    (void)residentBefore;
#else
    EXPECT_LT(residentAfter - residentBefore, 20 * 1024) << "kB";
#endif
    EXPECT_GT(startsHeard, 0) << "steps played during the soak";
    EXPECT_TRUE(boxes.empty()) << boxes.front().title << ": " << boxes.front().text;
    EXPECT_FALSE(engine->playing.load());
}

TEST_F(OfflineWindow, NegativeTempoLetsAPostedStopThroughQuickly)
{
    // Every check fires a step, as fast as the clock can go; the window must still take a Stop at once.
    dialog->setChecked(IDC_CELL_FIRST, false); // no sound: an undrained offline queue would fill
    dialog->setText(IDC_BPM, "-1");
    dialog->setText(IDC_BEATS, "999999999"); // the position only grows, so steps are easy to count
    StartClock();
    Click(IDC_START);
    RunEventsFor(0.3);
    const long stepsWhilePlaying = engine->stepPosition.load();
    // At 120 BPM, 1/16, 0.3 s holds two or three steps; here they come at every check.
    ASSERT_GT(stepsWhilePlaying, 1000);

    auto* stop = qobject_cast<QAbstractButton*>(dialog->control(IDC_STOP));
    ASSERT_NE(stop, nullptr);
    const Ticks posted = Now();
    QMetaObject::invokeMethod(stop, &QAbstractButton::click, Qt::QueuedConnection);
    ProcessEventsUntil([&] { return !engine->playing.load() || SecondsSince(posted) > 5; });
    const double stopSeconds = SecondsSince(posted);
    std::printf("negative tempo: %ld steps in 0.3 s; a posted Stop took effect after %.2f ms\n",
                stepsWhilePlaying, stopSeconds * 1e3);
    EXPECT_FALSE(engine->playing.load());
    EXPECT_LT(stopSeconds, 1.0) << "wanted within 0.2 s; the bound allows for a loaded machine";

    RunEventsFor(0.05); // the step under way may still finish
    const long settled = engine->stepPosition.load();
    RunEventsFor(0.2);
    EXPECT_EQ(engine->stepPosition.load(), settled) << "no step after Stop";
    EXPECT_TRUE(dialog->isControlEnabled(IDC_START));
    EXPECT_TRUE(boxes.empty());
}

// A sound longer than a step on every step, as the default kick on all 16 steps is: each note cuts the
// one before it on its track, so nothing piles up on the track's queue. Nothing is reported, both
// tracks play on, and Stop silences them at once.
TEST_F(OfflineWindow, ALongSoundOnEveryStepCutsTheOneBeforeAndStopSilencesItAtOnce)
{
    constexpr short kLong = 1000, kShort = 4000;
    UseSound(1, 3 * kRate, kLong); // sounds for 3 s: queued behind each other, 64 steps at 25 ms would fill a queue
    UseSound(2, 480, kShort);     // over within a step
    dialog->setChecked(IDC_CELL_FIRST, false);
    CheckRow(1, true);
    CheckRow(2, true);
    dialog->setText(IDC_BPM, "300");
    dialog->selectListItem(IDC_RESOLUTION, 0); // 1/32: 40 steps a second

    std::mutex boxMutex;
    std::vector<ShownBox> shown;
    InstallWindowServices({
        .messageBox =
            [&](Dialog* owner, const std::string& text, const std::string& title) {
                std::lock_guard lock(boxMutex);
                shown.push_back({owner, text, title});
            },
    });

    // The offline engine renders as time passes, so the start moments of the steps land as on a device.
    std::vector<float> block(256 * 2);
    std::set<int> levels; // the sample values heard since the last clear, as 16-bit levels
    const Ticks origin = Now();
    engine->audio->setOfflineClockOrigin(origin);
    std::int64_t rendered = 0;
    QTimer renderer;
    QObject::connect(&renderer, &QTimer::timeout, [&] {
        const auto due = static_cast<std::int64_t>(SecondsSince(origin) * kRate);
        for (; rendered + 256 <= due; rendered += 256) {
            engine->audio->renderOffline(block);
            for (float sample : block)
                levels.insert(static_cast<int>(std::lround(sample * 32767.0f)));
        }
    });
    renderer.start(2);
    auto heard = [&](int level) { return levels.count(level) > 0; };

    StartClock();
    Click(IDC_START);
    QTest::qWait(2500); // 100 steps
    levels.clear();
    QTest::qWait(500);
    EXPECT_TRUE(heard(kLong) || heard(kLong + kShort)) << "track 1 plays on";
    EXPECT_TRUE(heard(kShort) || heard(kLong + kShort)) << "track 2 plays on";
    EXPECT_FALSE(heard(2 * kLong) || heard(2 * kLong + kShort)) << "two of track 1's notes sounded at once";
    EXPECT_TRUE(engine->playing.load());
    EXPECT_TRUE(HasVoice(1));

    Click(IDC_STOP);
    QTest::qWait(100); // what was already mixed plays out
    levels.clear();
    QTest::qWait(500);
    EXPECT_FALSE(heard(kLong) || heard(kLong + kShort)) << "track 1 sounds on after Stop";
    std::lock_guard lock(boxMutex);
    EXPECT_TRUE(shown.empty()) << shown.front().title << ": " << shown.front().text;
}

} // namespace
