// The main window while another program's clock leads: Start and Stop start and stop the source, the
// source starting or stopping by itself shows in the window, and a followed tempo is shown greyed.
#include "MainWindowFixture.h"

#include <QApplication>

#include <cstdio>

namespace {

// An output that only records what the window asks of the source; it has no voices to give.
class SourceRecorder final : public audio::AudioEngine {
public:
    std::vector<std::string> asked;

    audio::AudioResult createMasteringVoice(audio::MasteringVoice*&, audio::OutputKind) override { return audio::kAudioDeviceError; }
    audio::AudioResult createOfflineMasteringVoice(audio::MasteringVoice*&, int, int) override { return audio::kAudioDeviceError; }
    audio::AudioResult createSourceVoice(audio::SourceVoice*&, const audio::WaveFormat&) override
    {
        return audio::kAudioDeviceError;
    }
    std::string errorText() const override { return "no voices here"; }
    void renderOffline(std::span<float>) override {}
    bool sendMidi(std::int64_t, const std::uint8_t* bytes, int size, audio::MidiLane) override
    {
        std::string message = "midi";
        for (int i = 0; i < size; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
            message += hex;
        }
        asked.push_back(message);
        return true;
    }
    void startTransport() override { asked.push_back("transport start"); }
    void stopTransport() override { asked.push_back("transport stop"); }
};

template <SyncSource Source>
class SyncedWindow : public MainWindow {
protected:
    SourceRecorder* source = nullptr;

    void SetUp() override
    {
        engine->sync = Source;
        auto recorder = std::make_unique<SourceRecorder>();
        source = recorder.get();
        engine->audio = std::move(recorder);
        MainWindow::SetUp();
        onBox = [](const ShownBox&) {}; // the recorder's missing voices say so at Start
    }

    bool ShowsPlaying() const { return !dialog->isControlEnabled(IDC_START) && dialog->isControlEnabled(IDC_STOP); }
    // What the follower does as its source starts or stops, and the window's reading of it.
    void SourceDoes(bool start)
    {
        engine->playing.store(start);
        dialog->postCommand(start ? IDM_SYNC_STARTED : IDM_SYNC_STOPPED);
        QApplication::processEvents();
    }
};

using MidiSyncedWindow = SyncedWindow<SyncSource::Midi>;
using JackSyncedWindow = SyncedWindow<SyncSource::Jack>;

TEST_F(MidiSyncedWindow, StartAndStopAskTheClocksSourceAndTheTempoStaysGreyed)
{
    EXPECT_FALSE(dialog->isControlEnabled(IDC_BPM)) << "the clock gives the tempo";
    Click(IDC_START);
    ASSERT_TRUE(ShowsPlaying());
    Click(IDC_STOP);
    EXPECT_FALSE(ShowsPlaying());
    EXPECT_EQ(source->asked, (std::vector<std::string>{"midi F2 00 00", "midi FA", "midi FC"}));
    EXPECT_FALSE(dialog->isControlEnabled(IDC_BPM)) << "Stop unlocked the tempo the clock gives";
    EXPECT_TRUE(dialog->isControlEnabled(IDC_BEATS));
}

TEST_F(MidiSyncedWindow, TheClocksStartAndStopShowInTheWindowAndItsTempoInTheBox)
{
    dialog->setText(IDC_BEATS, "12");
    SourceDoes(true);
    EXPECT_TRUE(ShowsPlaying());
    EXPECT_FALSE(dialog->isControlEnabled(IDC_RESOLUTION)) << "the resolution is set only while stopped";
    EXPECT_EQ(engine->play.draft().length, 12) << "the window's length plays";
    engine->followedTempo.store(97.4);
    dialog->postCommand(IDM_SYNC_TEMPO);
    QApplication::processEvents();
    EXPECT_EQ(dialog->text(IDC_BPM), "97");
    EXPECT_EQ(dialog->title(), "Tamboro 3") << "a followed tempo is not an edit";
    SourceDoes(false);
    EXPECT_FALSE(ShowsPlaying());
    EXPECT_TRUE(dialog->isControlEnabled(IDC_RESOLUTION));
    EXPECT_TRUE(source->asked.empty()) << "the window asked the source for what it did by itself";
}

TEST_F(JackSyncedWindow, StartAndStopMoveTheTransport)
{
    EXPECT_TRUE(dialog->isControlEnabled(IDC_BPM)) << "without a master the own tempo plays";
    Click(IDC_START);
    EXPECT_TRUE(ShowsPlaying());
    Click(IDC_STOP);
    EXPECT_EQ(source->asked, (std::vector<std::string>{"transport start", "transport stop"}));
    // A stop the window has already shown is not shown twice; a start after it is.
    SourceDoes(false);
    EXPECT_FALSE(ShowsPlaying());
    SourceDoes(true);
    EXPECT_TRUE(ShowsPlaying());
}

// The source may start a run without the window's Start: it plays the length, resolution and tempo the
// window shows now, not the ones of the last Start.
TEST_F(JackSyncedWindow, ARunTheSourceStartsPlaysTheWindowsSettingsAsTheyAreNow)
{
    dialog->setText(IDC_BEATS, "7");
    dialog->selectListItem(IDC_RESOLUTION, 0); // 1/32
    dialog->setText(IDC_BPM, "97");
    EXPECT_EQ(engine->play.draft().length, 7);
    EXPECT_EQ(engine->play.draft().stepsPerBeat, 8);
    EXPECT_EQ(engine->play.draft().beatsPerMinute, 97);
    dialog->setText(IDC_BEATS, "0"); // not a length: the last one stays
    EXPECT_EQ(engine->play.draft().length, 7);

    SourceDoes(true);
    dialog->setText(IDC_BEATS, "5"); // greyed while it plays; nothing reaches the run under way
    EXPECT_EQ(engine->play.draft().length, 7);
}

} // namespace
