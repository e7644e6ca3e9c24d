// Sounds load off the window's thread: the window answers while they load, a progress box with Cancel
// comes after a moment and stops them, and a Start asked for meanwhile waits for the load under way.
#include "MainWindowFixture.h"

#include "../TempFolder.h"

#include "audio/AudioEngine.h"

#include <QProgressDialog>

#include <sndfile.h>

namespace {

// A sound whose rate is as high as a file can name: converting it to 48 kHz takes a long filter over
// every frame, so even a small file loads for a good while.
constexpr int kSlowRate = 2147483647;

std::string WriteSlowSound(const TempFolder& folder, sf_count_t frames)
{
    const std::string path = folder / "slow.wav";
    SF_INFO info{.samplerate = kSlowRate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    std::vector<short> block(1 << 16, 1000);
    for (sf_count_t done = 0; done < frames; done += static_cast<sf_count_t>(block.size()))
        sf_writef_short(file, block.data(), std::min<sf_count_t>(frames - done, static_cast<sf_count_t>(block.size())));
    sf_close(file);
    return path;
}

// The progress box, when one shows.
QProgressDialog* ShownProgress()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* progress = qobject_cast<QProgressDialog*>(widget); progress != nullptr && progress->isVisible())
            return progress;
    }
    return nullptr;
}

class Loading : public MainWindow {
protected:
    TempFolder folder;

    void SetUp() override
    {
        MainWindow::SetUp();
        std::string reason;
        ASSERT_EQ(audio::AudioEngine::Create(engine->audio, reason), audio::kAudioOk) << reason;
        ASSERT_EQ(engine->audio->createOfflineMasteringVoice(engine->masterVoice, 48000, 2), audio::kAudioOk);
    }
};

TEST_F(Loading, TheWindowAnswersWhileSoundsLoadAndCancelStopsThem)
{
    const std::string slow = WriteSlowSound(folder, 12'000'000);
    for (const int box : {IDC_FILE1, IDC_FILE2, IDC_FILE3, IDC_FILE4})
        dialog->setText(box, slow);

    // A timer of the window's thread counts while Start loads; once the progress box shows, its Cancel
    // is pressed.
    int ticks = 0;
    int ticksWhenShown = -1;
    QString cancelText;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (ticksWhenShown >= 0)
            return;
        if (QProgressDialog* progress = ShownProgress()) {
            ticksWhenShown = ticks;
            if (auto* cancel = progress->findChild<QPushButton*>()) {
                cancelText = cancel->text();
                QTest::mouseClick(cancel, Qt::LeftButton);
            }
        }
    });
    ticker.start(10);
    Click(IDC_START);
    ticker.stop();

    EXPECT_GT(ticksWhenShown, 5) << "the window's timers ran while the sounds loaded, and the progress box showed";
    EXPECT_EQ(cancelText, "Cancel");
    EXPECT_FALSE(engine->playing.load()) << "a cancelled Start starts nothing";
    for (const auto& slot : engine->slots)
        EXPECT_TRUE(slot->layers.empty()) << "Cancel stopped the loads before any finished";
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_TRUE(dialog->isControlEnabled(IDC_START));
}

TEST_F(Loading, AStartAskedForWhileASoundLoadsWaitsForIt)
{
    const std::string slow = WriteSlowSound(folder, 3'000'000);
    dialog->setText(IDC_FILE1, slow);
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));

    // The first turn of the events while Alt+1 loads track 1 presses Start.
    bool loadingWhenPressed = false;
    bool playingWhenPressed = true;
    QTimer::singleShot(0, dialog.get(), [&] {
        loadingWhenPressed = engine->slots[0]->layers.empty();
        Click(IDC_START);
        playingWhenPressed = engine->playing.load();
    });
    QTest::keyClick(dialog.get(), Qt::Key_1, Qt::AltModifier);
    EXPECT_TRUE(loadingWhenPressed) << "Start was pressed while the sound loaded";
    EXPECT_FALSE(playingWhenPressed) << "Start waits for the load under way";
    ASSERT_FALSE(engine->slots[0]->layers.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return engine->playing.load(); }, 10000)) << "then it starts";
    EXPECT_NE(engine->slots[0]->voice, nullptr);
    Click(IDC_STOP);
}

} // namespace
