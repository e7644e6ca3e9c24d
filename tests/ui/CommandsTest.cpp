#include "MainWindowFixture.h"

#include "app/StepClockThread.h"
#include "ui/MainWindowState.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <sndfile.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>

using namespace platform;
using namespace audio;

namespace {

// A mono 16-bit file of `frames` samples, all equal to `value`.
void WriteWave(const std::string& path, int frames, short value)
{
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT leaves only this helper, and the calling test goes on without the file. With
    // a null handle, sf_strerror reports the last failed open.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<std::size_t>(frames), value);
    sf_write_short(file, samples.data(), frames);
    // Closing completes the header with the final length, so it must happen before anything loads
    // the file.
    sf_close(file);
}

// A sign counts among the nine characters: "1234567890" loses its last digit, while "-99999999" is
// exactly nine long and stays whole. Leading white space is skipped, one sign is taken, and
// reading ends at the first character that is no digit, so "0x1F" gives 0 and "12 34" gives 12.
// Text without a leading number gives 0, just like a typed zero.
TEST(ReadNumber, ReadsTheFirstNineCharactersAsAtoiDoes)
{
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {" 90", 90},   {"90bpm", 90},        {"abc", 0},          {"-4", -4},       {"+7", 7},
        {"", 0},       {"   ", 0},           {"1234567890", 123456789}, {"\t\n120", 120}, {"--5", 0},
        {"- 5", 0},    {"-99999999", -99999999}, {"999999999", 999999999}, {"12 34", 12}, {"0x1F", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadNumber(c.text), c.value) << '"' << c.text << '"';
}

// What a file put in the box is read back as when saved: every value of the format, whole.
TEST(ReadWholeNumber, ReadsTheWholeTextWithinTheSigned32BitRange)
{
    // Numbers beyond 32 bits stop at the nearest limit instead of wrapping. The lowest one is
    // written -2147483647 - 1 because 2147483648 by itself does not fit an int.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"1234567890", 1234567890},
        {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1}, {" 90bpm", 90}, {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadWholeNumber(c.text), c.value) << '"' << c.text << '"';
}

// Start, Stop and the rest on a window whose engine renders offline, in a folder of fixture sounds.
class Commands : public MainWindow {
protected:
    QTemporaryDir folder;
    MasteringVoice* master = nullptr;

    void SetUp() override
    {
        MainWindow::SetUp();
        std::string reason;
        ASSERT_EQ(AudioEngine::Create(engine->audio, reason), kAudioOk) << reason;
        ASSERT_EQ(engine->audio->createOfflineMasteringVoice(master, 48000, 2), kAudioOk);
        for (int track = 1; track <= 4; ++track) {
            const std::string path = File("track" + std::to_string(track) + ".wav");
            WriteWave(path, 480, static_cast<short>(1000 * track));
            dialog->setText(FileBoxId(track), path);
        }
    }

    std::string File(const std::string& name) const { return folder.filePath(QString::fromStdString(name)).toStdString(); }

    std::vector<std::string> BoxTitles() const
    {
        std::vector<std::string> titles;
        for (const ShownBox& box : boxes)
            titles.push_back(box.title);
        return titles;
    }

    // The ids are in the order of the expected lists in StartAndStopSwitchTheInputs, so a change
    // to one needs the same change to the other. Of the cells, only the first and the last are
    // sampled.
    std::vector<bool> InputStates() const
    {
        std::vector<bool> states;
        for (const int id : {IDC_RESOLUTION, IDC_BEATS, IDC_BPM, IDC_FILE1, IDC_FILE2, IDC_FILE3, IDC_FILE4,
                             IDC_BROWSE1, IDC_BROWSE2, IDC_BROWSE3, IDC_BROWSE4, IDC_START, IDC_STOP, IDC_EXIT,
                             IDC_ABOUT, IDC_HELP, IDC_CELL_FIRST, IDC_CELL_LAST})
            states.push_back(dialog->isControlEnabled(id));
        return states;
    }
};

TEST_F(Commands, ZeroLengthIsRefusedBeforeZeroTempo)
{
    const struct {
        const char* beats;
        const char* tempo;
        const char* refusal; // nullptr: accepted
        std::int32_t storedBeats;
        std::int32_t storedTempo;
    } cases[] = {
        {"0", "0", "I refuse to play with 0 beats per pattern.", 0, 0},
        {"16", "abc", "I refuse to play with 0 beats per minute.", 16, 0},
        {"-4", "-3", nullptr, -4, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beats << " / " << c.tempo);
        boxes.clear();
        dialog->setText(IDC_BEATS, c.beats);
        dialog->setText(IDC_BPM, c.tempo);
        dialog->selectListItem(IDC_RESOLUTION, 3);
        Click(IDC_START);
        EXPECT_EQ(engine->play.draft().length, c.storedBeats) << "stored before it is tested";
        EXPECT_EQ(engine->play.draft().beatsPerMinute, c.storedTempo);
        if (c.refusal != nullptr) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Stupid Human");
            EXPECT_EQ(boxes[0].text, c.refusal);
            EXPECT_EQ(boxes[0].owner, dialog.get());
            EXPECT_FALSE(engine->playing.load());
            EXPECT_EQ(engine->play.draft().stepsPerBeat, 4) << "a refused Start leaves the resolution (1/16) alone";
            EXPECT_FALSE(engine->slots[0]->wave.has_value()) << "a refused Start loads nothing";
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(engine->playing.load());
            EXPECT_EQ(engine->play.draft().stepsPerBeat, 1);
            Click(IDC_STOP);
        }
    }
}

TEST_F(Commands, StartAndStopSwitchTheInputs)
{
    // resolution, beats, bpm, 4 files, 4 browse, start, stop, exit, about, help, first cell, last cell
    const std::vector<bool> stopped{true, true, true, true, true, true, true, true, true, true, true,
                                    true, false, true, true, true, true, true};
    const std::vector<bool> playing{false, false, false, false, false, false, false, false, false, false, false,
                                    false, true, true, true, true, true, true};
    EXPECT_EQ(InputStates(), stopped) << "after start-up";
    Click(IDC_START);
    EXPECT_EQ(InputStates(), playing) << "after Start";
    EXPECT_TRUE(engine->playing.load());
    EXPECT_EQ(engine->stepPosition.load(), 1);
    EXPECT_EQ(engine->play.draft().stepsPerBeat, 4);
    const std::uint32_t runs = engine->runs.load();
    Click(IDC_START);
    EXPECT_EQ(engine->runs.load(), runs) << "a locked Start ignores the mouse";
    Click(IDC_STOP);
    EXPECT_EQ(InputStates(), stopped) << "after Stop";
    EXPECT_FALSE(engine->playing.load());
    dialog->setText(IDC_BPM, "0");
    Click(IDC_START);
    EXPECT_EQ(InputStates(), stopped) << "after a refused Start";
    EXPECT_TRUE(boxes.size() == 1 && boxes[0].title == "Stupid Human");
}

TEST_F(Commands, ResolutionListSetsStepsPerBeat)
{
    const int expected[] = {8, 4, 2, 1};
    for (int index = 0; index < 4; ++index) {
        dialog->selectListItem(IDC_RESOLUTION, index);
        Click(IDC_START);
        EXPECT_EQ(engine->play.draft().stepsPerBeat, expected[index]);
        Click(IDC_STOP);
    }
}

TEST_F(Commands, EveryStartReloadsTheFilesFromDisk)
{
    Click(IDC_START);
    ASSERT_TRUE(!engine->slots[0]->layers.empty() && engine->slots[0]->layers[0]);
    EXPECT_EQ(engine->slots[0]->layers[0]->audioData[0], 1000);
    EXPECT_NE(engine->slots[0]->voice, nullptr);
    Click(IDC_STOP);

    WriteWave(dialog->text(IDC_FILE1), 960, -7);
    Click(IDC_START);
    ASSERT_TRUE(!engine->slots[0]->layers.empty() && engine->slots[0]->layers[0]);
    EXPECT_EQ(engine->slots[0]->layers[0]->playLength, 960u);
    EXPECT_EQ(engine->slots[0]->layers[0]->audioData[0], -7);
    EXPECT_TRUE(boxes.empty());
}

// One file is no sound, one does not exist, and one has a name longer than kMaxPathBytes. Track 1
// keeps its good file from SetUp, to show that a failure stays within its track.
TEST_F(Commands, UnloadableFilesAreReportedOncePerTrackAndTheRestPlay)
{
    std::ofstream(File("notes.wav")) << "not a sound";
    dialog->setText(IDC_FILE2, File("notes.wav"));
    dialog->setText(IDC_FILE3, File("missing.wav"));
    dialog->setText(IDC_FILE4, File("x") + std::string(kMaxPathBytes, 'x') + ".wav");
    Click(IDC_START);
    ASSERT_EQ(BoxTitles(), (std::vector<std::string>{"Create Source Error", "Create Source Error",
                                                     "Create Source Error"}));
    EXPECT_EQ(boxes[0].owner, nullptr);
    // The text gives one code in two forms: hexadecimal 88960001 is 2291531777 unsigned, and
    // subtracting 2^32 gives the signed -2003435519.
    EXPECT_NE(boxes[0].text.find("Unable to create source voice: -2003435519 (88960001) [could not load "),
              std::string::npos)
        << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("notes.wav]"), std::string::npos);
    EXPECT_TRUE(engine->playing.load()) << "Start goes on with the other tracks";
    EXPECT_NE(engine->slots[0]->voice, nullptr);
    EXPECT_EQ(engine->slots[1]->voice, nullptr);
    EXPECT_EQ(engine->slots[3]->voice, nullptr) << "an over-long path is never cut and opened";
}

TEST_F(Commands, LongPathsOpenWhole)
{
    std::filesystem::path deep = folder.path().toStdString();
    // Six names of 60 characters add 366 with their separators, though each is well below the
    // usual limit of 255 for a single name.
    for (int i = 0; i < 6; ++i)
        deep /= std::string(60, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    const std::string path = (deep / "kick.wav").string();
    ASSERT_GT(path.size(), 300u);
    WriteWave(path, 100, 5);
    dialog->setText(IDC_FILE1, path);
    Click(IDC_START);
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(engine->slots[0]->voice, nullptr);
}

// The window's text is the one place a name changes form: what is typed in the box is the file opened.
TEST_F(Commands, NamesBeyondAsciiOpenAsTyped)
{
    const char* names[] = {"caf\u00e9.wav", "\u30c9\u30e9\u30e0.wav", "\U0001F941.wav", "kick \u2014 808.wav"};
    for (int track = 1; track <= 4; ++track) {
        const std::string name = names[track - 1];
        WriteWave(File(name), 100, 5);
        dialog->setText(FileBoxId(track), File(name));
    }
    Click(IDC_START);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    for (int track = 1; track <= 4; ++track)
        EXPECT_NE(engine->slots[track - 1]->voice, nullptr) << names[track - 1];
}

TEST_F(Commands, WithoutAudioEveryTrackReportsItsVoice)
{
    // The assignment leaves null pointers, so the loop gives each track an empty slot again. The
    // old slots go before the audio engine, so none outlives it.
    engine->slots = {};
    for (auto& slot : engine->slots)
        slot = std::make_unique<SampleSlot>();
    engine->audio.reset();
    Click(IDC_START);
    EXPECT_EQ(boxes.size(), 4u);
    for (const ShownBox& box : boxes) {
        EXPECT_EQ(box.title, "Create Source Error");
        EXPECT_NE(box.text.find("[no audio device]"), std::string::npos) << box.text;
    }
    EXPECT_TRUE(engine->playing.load());
}

TEST_F(Commands, StartIgnoresCommandsWhileItsBoxIsOpen)
{
    dialog->setText(IDC_FILE1, File("missing.wav"));
    bool leaveSeenDuringStart = false;
    // Runs inside the message box service, with Start's handler still on the stack. The title
    // check keeps a box opened by one of these clicks from repeating them without end. IDCANCEL
    // has no push button, so Click sends it straight to the dialog.
    onBox = [&](const ShownBox& box) {
        if (box.title != "Create Source Error")
            return;
        Click(IDC_START);
        Click(IDC_STOP);
        Click(IDC_HELP);
        Click(IDCANCEL);
        // Read while Start is still running: false here and true after Start returns means the
        // request was held back, not lost.
        leaveSeenDuringStart = engine->quit.load();
    };
    Click(IDC_START);
    EXPECT_EQ(BoxTitles(), std::vector<std::string>{"Create Source Error"}) << "no second Start, no Help";
    EXPECT_TRUE(engine->playing.load()) << "Stop did not run into Start";
    EXPECT_FALSE(leaveSeenDuringStart);
    EXPECT_TRUE(engine->quit.load()) << "the close box takes effect once Start is done";
}

TEST_F(Commands, HelpShowsItsTextOwnedByTheWindow)
{
    Click(IDC_HELP);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Tamboro Help");
    EXPECT_EQ(boxes[0].owner, dialog.get());
    EXPECT_EQ(boxes[0].text.rfind("Tamboro is a basic drum machine and is pretty simple to use.\n\nIt creates", 0), 0u);
    EXPECT_NE(boxes[0].text.find("'Beats/Pattern' to a number below 16"), std::string::npos);
    EXPECT_TRUE(boxes[0].text.ends_with("You can, however, edit the pattern while the beat is playing."));
}

TEST_F(Commands, ExitTakesTheWindowDownAndQuits)
{
    Click(IDC_START);
    Click(IDC_EXIT);
    // Exit hides the window but does not delete the dialog, which the fixture owns until TearDown.
    EXPECT_TRUE(engine->quit.load());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(engine->playing.load()) << "leaving does not run Stop";
}

TEST_F(Commands, BrowseListsWaveFilesWhateverTheirCaseAndPutsThePathInWhole)
{
    std::filesystem::create_directories(File("picks"));
    for (const char* name : {"picks/kick.wav", "picks/SNARE.WAV", "picks/Hat.Wav"})
        WriteWave(File(name), 10, 1);
    std::ofstream(File("picks/notes.txt")) << "text";
    const QString pickFolder = QString::fromStdString(File("picks"));

    QStringList filterNames;
    int listedFiles = -1;
    WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
        if (auto* types = fileDialog->findChild<QComboBox*>("fileTypeCombo"))
            for (int i = 0; i < types->count(); ++i)
                filterNames << types->itemText(i);
        auto* model = fileDialog->findChild<QFileSystemModel*>();
        if (model == nullptr) {
            fileDialog->reject();
            return;
        }
        fileDialog->setDirectory(pickFolder);
        auto countFiles = [&] {
            int files = 0;
            const QModelIndex root = model->index(pickFolder);
            for (int row = 0; row < model->rowCount(root); ++row)
                files += model->fileInfo(model->index(row, 0, root)).isFile() ? 1 : 0;
            return files;
        };
        // The model fills its rows in batches, some time after it reports the folder loaded.
        (void)QTest::qWaitFor([&] { return countFiles() >= 3; }, 3000); // the count below tells
        QTest::qWait(50); // time for a fourth row, which must not come
        listedFiles = countFiles();
        if (auto* name = fileDialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText("SNARE.WAV");
        QMetaObject::invokeMethod(fileDialog, "accept", Qt::DirectConnection);
    });
    Click(IDC_BROWSE3);
    EXPECT_EQ(filterNames, QStringList{"WAV Files"});
    EXPECT_EQ(listedFiles, 3) << "kick.wav, SNARE.WAV and Hat.Wav; not notes.txt";
    EXPECT_EQ(dialog->text(IDC_FILE3), File("picks/SNARE.WAV"));
}

TEST_F(Commands, CancelledBrowseChangesNothing)
{
    WhenShown<QFileDialog>([](QFileDialog* fileDialog) { fileDialog->reject(); });
    const std::string before = dialog->text(IDC_FILE2);
    Click(IDC_BROWSE2);
    EXPECT_EQ(dialog->text(IDC_FILE2), before);
}

// The real clock on the real window: what the user sees while a pattern plays.
class PlayingWindow : public Commands {
protected:
    std::mutex mutex;
    std::vector<int> tracksAfterStop;
    std::atomic<bool> stopped = false;
    std::unique_ptr<StepClockThread> clock;

    // The order matters: quit tells the thread to end, reset destroys it, and only then does the
    // base delete the dialog and the engine it works on.
    void TearDown() override
    {
        engine->quit = true;
        clock.reset();
        Commands::TearDown();
    }

    void StartClock() { clock = std::make_unique<StepClockThread>(); }

    std::int32_t StepsAfter(std::chrono::milliseconds wait)
    {
        const std::int32_t before = engine->stepPosition.load();
        QTest::qWait(static_cast<int>(wait.count()));
        return engine->stepPosition.load() - before;
    }
};

TEST_F(PlayingWindow, AboutAndHelpDoNotStopTheSteps)
{
    UseRealBoxes();
    dialog->setText(IDC_BEATS, "100000"); // the position only grows, so steps are easy to count
    dialog->setText(IDC_BPM, "600");      // 40 steps a second
    engine->slots = {};
    for (auto& slot : engine->slots)
        slot = std::make_unique<SampleSlot>();
    StartClock();
    Click(IDC_START);
    for (const int command : {IDC_ABOUT, IDC_HELP}) {
        std::int32_t stepsWhileOpen = 0;
        QTimer::singleShot(10, [&] {
            stepsWhileOpen = StepsAfter(std::chrono::milliseconds(300));
            DismissNextBox(dialog.get());
        });
        Click(command);
        EXPECT_GE(stepsWhileOpen, 3) << "command " << command;
    }
}

// While playing, the sounding step's column is marked around its cells; it moves on, and Stop clears it.
TEST_F(PlayingWindow, ThePlayheadMarksTheSoundingColumn)
{
    dialog->setText(IDC_BPM, "240"); // 62.5 ms a step at 1/16
    StartClock();
    EXPECT_FALSE(dialog->isHighlighted()) << "no mark while stopped";
    Click(IDC_START);
    // The cells that show on the highlight colour as painted, just above and just below them, step by step.
    const QColor highlight = dialog->palette().color(QPalette::Highlight);
    // Samples painted pixels, one above and one below each cell's centre. Geometry is in logical
    // pixels and the image in device pixels, so points are scaled: at a ratio of 2, (10, 20) is
    // read at (20, 40).
    auto cellsOnHighlight = [&] {
        const QImage shown = dialog->grab().toImage();
        const qreal scale = shown.devicePixelRatio();
        std::array<int, kStepsPerRow> cells{};
        for (int step = 0; step < kStepsPerRow; ++step) {
            for (int track = 1; track <= kTrackCount; ++track) {
                const QRect cell = dialog->control(CellId(track, step))->geometry();
                const QPoint above(cell.center().x(), cell.top() - 1);
                const QPoint below(cell.center().x(), cell.bottom() + 1);
                if (shown.pixelColor((QPointF(above) * scale).toPoint()) == highlight &&
                    shown.pixelColor((QPointF(below) * scale).toPoint()) == highlight)
                    ++cells[static_cast<std::size_t>(step)];
            }
        }
        return cells;
    };
    // The one step whose four cells show on it, when no other cell does.
    auto markedStep = [&] {
        // The total must equal one full column: a 4 among zeros gives its step, while a 4 and a 1
        // add up to 5 and give -1, as does no mark at all.
        const auto cells = cellsOnHighlight();
        const auto full = std::ranges::find(cells, kTrackCount);
        const bool alone = std::accumulate(cells.begin(), cells.end(), 0) == kTrackCount;
        return full != cells.end() && alone ? static_cast<int>(full - cells.begin()) : -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return markedStep() >= 0; }, 5000)) << "no column was marked";
    const int first = markedStep();
    ASSERT_TRUE(QTest::qWaitFor([&] { return markedStep() >= 0 && markedStep() != first; }, 5000)) << "it did not move";
    // CellId counts tracks from 1 and steps from 0, while the accessible names count both from 1.
    EXPECT_EQ(dialog->control(CellId(2, 3))->accessibleName(), "Track 2, step 4") << "the cells keep their names";
    dialog->setChecked(CellId(2, 3), true);
    EXPECT_TRUE(dialog->isChecked(CellId(2, 3))) << "and keep working as check boxes";
    Click(IDC_STOP);
    EXPECT_FALSE(dialog->isHighlighted());
    QTest::qWait(200); // marks posted just before Stop must not bring it back
    EXPECT_FALSE(dialog->isHighlighted());
    // The pixels are checked too, because the state alone would not show a column left on screen.
    const auto afterStop = cellsOnHighlight();
    EXPECT_EQ(std::accumulate(afterStop.begin(), afterStop.end(), 0), 0) << "nothing left painted";
}

// The mark shows when the step is heard, the output's latency after the clock fired it, not when fired.
TEST_F(PlayingWindow, ThePlayheadWaitsForTheOutputsLatency)
{
    constexpr auto kLatency = std::chrono::milliseconds(400);
    // At the default 120 beats a minute and 1/16, a step lasts 125 ms, so this latency spans more
    // than three steps and a mark drawn on firing would come clearly too early.
    engine->audio->setOfflineLatency(TicksFromSeconds(std::chrono::duration<double>(kLatency).count()));
    StartClock();
    const auto started = std::chrono::steady_clock::now();
    Click(IDC_START);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isHighlighted(); }, 5000)) << "no column was marked";
    // A late wake-up can only make it later; the first step is heard no sooner than the latency.
    EXPECT_GE(std::chrono::steady_clock::now() - started, kLatency) << "marked before it could be heard";
    Click(IDC_STOP);
}

// The clock reads the cells from the engine's copy, never from the window: a window busy in a long
// handler holds up no step, every onset stays on its frame of the grid, and a cell checked meanwhile is
// heard when its step comes.
TEST_F(PlayingWindow, StepsKeepTheirFramesWhileTheWindowIsBusy)
{
    dialog->setText(IDC_BPM, "240"); // 62.5 ms, 3000 frames a step at 1/16
    for (int step = 0; step < kStepsPerRow; step += 2)
        dialog->setChecked(CellId(1, step), true);
    StartClock();
    Click(IDC_START);
    ASSERT_TRUE(WaitWithoutEvents([&] { return engine->stepPosition.load() >= 4; }))
        << "the clock waited for the busy window";
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // still busy, as a slow save would be
    dialog->setChecked(CellId(2, 15), true); // step 15 is at least half a pass ahead
    // It has fired once the pass ends (the position falls back to the start); a few steps of the next pass
    // follow it.
    std::int32_t last = engine->stepPosition.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::exchange(last, engine->stepPosition.load()) > last; }, 5000))
        << "the pass did not end";
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->stepPosition.load() >= 4; }, 5000));
    // The clock stops here without Stop, which would drop the sounds not yet rendered.
    engine->playing = false;
    engine->WakeClock();

    // Offline, frame n sounds n / 48 000 s after the engine was made.
    std::vector<float> rendered(2 * 48000 * 3);
    engine->audio->renderOffline(rendered);
    std::vector<long> onsets; // (frame) where the mix rises from silence
    std::vector<float> levels;
    for (std::size_t frame = 1; frame < rendered.size() / 2; ++frame) {
        if (rendered[2 * frame] != 0.0f && rendered[2 * (frame - 1)] == 0.0f) {
            onsets.push_back(static_cast<long>(frame));
            levels.push_back(rendered[2 * frame]);
        }
    }
    ASSERT_GE(onsets.size(), 10u);
    for (std::size_t i = 1; i < onsets.size(); ++i)
        EXPECT_EQ((onsets[i] - onsets[0]) % 3000, 0) << "onset " << i << " is off the grid";
    const bool trackTwoHeard = std::any_of(levels.begin(), levels.end(), [](float level) {
        return std::abs(level - 2000 / 32768.0f) < 1e-4f;
    });
    EXPECT_TRUE(trackTwoHeard) << "the cell checked while playing was not heard";
}

// Played as a device plays it: an output that renders blocks of 256 frames on the clock, a block ahead.
// Stop then says nothing at any tempo and with any sound, and no note failed: neither one whose queue
// filled with notes a few frames apart, nor one of an empty sound.
TEST_F(PlayingWindow, NoBoxComesFromTheNotesAtAnAbsurdTempoOrOfAnEmptySound)
{
    const struct {
        const char* tempo;
        bool emptySound;
    } cases[] = {{"100000", false}, {"20000", false}, {"120", true}}; // 7.2 and 36 frames a step at 1/16
    for (int step = 0; step < kStepsPerRow; ++step)
        dialog->setChecked(CellId(1, step), true);
    WriteWave(File("empty.wav"), 0, 0);
    const Ticks origin = Now(); // frame n sounds n / 48 000 s after it
    engine->audio->setOfflineClockOrigin(origin);
    std::int64_t mixed = 0;
    StartClock();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tempo << " BPM" << (c.emptySound ? ", an empty sound" : ""));
        dialog->setText(IDC_BPM, c.tempo);
        dialog->setText(IDC_FILE1, c.emptySound ? File("empty.wav") : File("track1.wav"));
        std::atomic<bool> done = false;
        std::atomic<bool> heard = false;
        std::thread output([&] {
            std::vector<float> block(2 * 256);
            while (!done.load()) {
                const double due = static_cast<double>(Now() - origin) / static_cast<double>(TickFrequency()) * 48000 + 256;
                for (; mixed < due; mixed += 256) {
                    engine->audio->renderOffline(block);
                    heard = heard || std::any_of(block.begin(), block.end(), [](float sample) { return sample != 0.0f; });
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        Click(IDC_START);
        QTest::qWait(1000); // a second of notes at this tempo
        Click(IDC_STOP);
        done = true;
        output.join();
        EXPECT_TRUE(boxes.empty()) << boxes.front().title << ": " << boxes.front().text;
        EXPECT_EQ(engine->noteFailure.load(), 0u);
        EXPECT_EQ(heard.load(), !c.emptySound);
        boxes.clear();
    }
}

} // namespace

namespace {

// Hearing a sound: Alt+2 plays track 2 at once, stopped; a file picked in Browse's list is heard as the
// selection moves, and the track's file changes only with OK.
TEST_F(Commands, AltTwoAndAFilePickedInBrowseAreHeardAtOnce)
{
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QTest::keyClick(dialog.get(), Qt::Key_2, Qt::AltModifier);
    ASSERT_NE(engine->slots[1]->voice, nullptr) << "its file is loaded first";
    EXPECT_FALSE(engine->audio->offlineVoicesIdle()) << "and it sounds";
    std::vector<float> mixed(2 * 4800);
    engine->audio->renderOffline(mixed);
    EXPECT_FLOAT_EQ(*std::max_element(mixed.begin(), mixed.end()), 2000.0f / 32768.0f) << "track 2's sound, at its level";
    EXPECT_TRUE(boxes.empty());

    const std::string picked = File("picked.wav");
    WriteWave(picked, 480, 3000);
    bool heard = false;
    WhenShown<QFileDialog>([&](QFileDialog* browse) {
        browse->setDirectory(folder.path());
        auto* model = browse->findChild<QFileSystemModel*>();
        auto* list = browse->findChild<QListView*>("listView");
        // The list fills some time after the folder is set; the file is moved to in it, as the arrow keys
        // do, once it is there.
        heard = model != nullptr && list != nullptr && QTest::qWaitFor([&] {
            const QModelIndex index = model->index(QString::fromStdString(picked));
            if (index.isValid())
                list->setCurrentIndex(index);
            return !engine->audio->offlineVoicesIdle();
        }, 3000);
        browse->reject();
    });
    const std::string before = dialog->text(IDC_FILE3);
    Click(IDC_BROWSE3);
    EXPECT_TRUE(heard) << "the file picked in the list sounds";
    EXPECT_EQ(dialog->text(IDC_FILE3), before) << "cancelled: the track keeps its file";
}

} // namespace
