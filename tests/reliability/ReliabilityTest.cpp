#include "MainWindowFixture.h"

#include "ui/StepClockThread.h"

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
        dialog->setText(kTrackControls[track - 1].fileBox, path);
    }

    void CheckRow(int track, bool checked)
    {
        for (int step = 0; step < kStepsPerRow; ++step)
            dialog->setChecked(CellId(track, step), checked);
    }

    void StartClock() { clock = std::make_unique<StepClockThread>(); }

    bool HasVoice(int track)
    {
        SampleSlot& slot = *engine->slots[track - 1];
        std::lock_guard lock(slot.voiceMutex);
        return slot.voice != nullptr;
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
    int soundingBlocks = 0;
    auto cycles = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Click(IDC_START);
            QTest::qWait(1); // the real loop answers the clock's cell questions between commands
            engine->audio->renderOffline(block);
            soundingBlocks += std::any_of(block.begin(), block.end(), [](float s) { return s != 0; }) ? 1 : 0;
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
    std::printf("soak: %d cycles in %.2f s; open files %ld -> %ld; resident %ld -> %ld kB; %d blocks sounded\n",
                kCycles, seconds, filesBefore, filesAfter, residentBefore, residentAfter, soundingBlocks);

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
    EXPECT_GT(soundingBlocks, 0) << "steps played during the soak";
    EXPECT_TRUE(boxes.empty()) << boxes.front().title << ": " << boxes.front().text;
    EXPECT_FALSE(engine->playing.load());
}

TEST_F(OfflineWindow, NegativeTempoLetsAPostedStopThroughQuickly)
{
    // Every check fires a step, as fast as the clock can go; the window must still take a Stop at once.
    dialog->setChecked(IDC_CELL_FIRST, false); // no sound: an undrained offline queue would fill
    dialog->setText(IDC_BPM, "-1");
    dialog->setText(IDC_BEATS, "999999999"); // the counter only grows, so steps are easy to count
    StartClock();
    Click(IDC_START);
    RunEventsFor(0.3);
    const long stepsWhilePlaying = engine->stepCounter.load();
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
    const long settled = engine->stepCounter.load();
    RunEventsFor(0.2);
    EXPECT_EQ(engine->stepCounter.load(), settled) << "no step after Stop";
    EXPECT_TRUE(dialog->isControlEnabled(IDC_START));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(OfflineWindow, AFullQueueIsReportedOnceAndSilencesOnlyItsTrackUntilTheNextStart)
{
    constexpr short kLong = 1000, kShort = 4000;
    UseSound(1, 3 * kRate, kLong); // sounds for 3 s, so 64 steps at 25 ms pile up on its queue
    UseSound(2, 480, kShort);     // over within a step
    dialog->setChecked(IDC_CELL_FIRST, false);
    CheckRow(1, true);
    CheckRow(2, true);
    dialog->setText(IDC_BPM, "300");
    dialog->selectListItem(IDC_RESOLUTION, 0); // 1/32: 40 steps a second

    // Real boxes, shown by the UI thread for the clock's thread; each is recorded, then dismissed.
    std::mutex boxMutex;
    std::vector<ShownBox> shown;
    std::vector<QWidget*> boxParents;
    InstallWindowServices({
        .isChecked = realServices.isChecked,
        .messageBox =
            [&](Dialog* owner, const std::string& text, const std::string& title) {
                {
                    std::lock_guard lock(boxMutex);
                    shown.push_back({owner, text, title});
                }
                realServices.messageBox(owner, text, title);
            },
    });
    auto shownCount = [&] {
        std::lock_guard lock(boxMutex);
        return shown.size();
    };
    std::function<void()> dismissBoxes = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
                boxParents.push_back(box->parentWidget());
                box->accept();
            }
        }
    };
    QTimer dismisser;
    QObject::connect(&dismisser, &QTimer::timeout, dismissBoxes);
    dismisser.start(20);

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownCount() > 0; }, 10000)) << "the queue never filled";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !HasVoice(1); }, 5000)) << "the voice stays after its box";
    levels.clear();
    QTest::qWait(600);
    EXPECT_TRUE(heard(kShort)) << "track 2 plays on";
    EXPECT_FALSE(heard(kLong) || heard(kLong + kShort)) << "track 1 is silent";
    EXPECT_TRUE(engine->playing.load());
    ASSERT_EQ(shownCount(), 1u);
    EXPECT_EQ(shown[0].title, "PlayNote: Buffer Error");
    char code[64];
    std::snprintf(code, sizeof code, "%d (%x)", kAudioQueueFull, static_cast<unsigned>(kAudioQueueFull));
    EXPECT_EQ(shown[0].text.rfind(std::string("Unable to submit source buffer: ") + code + " ", 0), 0u)
        << shown[0].text;
    EXPECT_EQ(shown[0].owner, dialog.get());
    EXPECT_EQ(boxParents, std::vector<QWidget*>{dialog.get()}) << "the box shown belongs to the main window";

    Click(IDC_STOP);
    for (int step = 1; step < kStepsPerRow; ++step)
        dialog->setChecked(CellId(1, step), false); // once a pattern: the rebuilt queue drains
    Click(IDC_START);
    EXPECT_TRUE(HasVoice(1)) << "Start builds the voice again";
    levels.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard(kLong) || heard(kLong + kShort); }, 3000)) << "track 1 sounds again";
    Click(IDC_STOP);
    EXPECT_EQ(shownCount(), 1u);
}

} // namespace
