// The pattern file in the real window: what is saved is what the window shows, and opening a file
// shows it, or refuses it whole.
#include "MainWindowFixture.h"

#include "ui/MainWindowState.h"
#include "sequencer/PatternFile.h"
#include "ui/PatternCommands.h"

#include "../FileContents.h"
#include "../TempFolder.h"

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressDialog>
#include <QTimer>
#include <QMimeData>
#include <QUrl>
#include <QLineEdit>
#include <QTest>

#include <fstream>
#include <tuple>

#include <sndfile.h>

namespace {

namespace fs = std::filesystem;

class PatternWindow : public MainWindow {
protected:
    TempFolder folder;

    // Every cell, file, number and the resolution, as the window shows them.
    std::vector<std::string> Shown(platform::Dialog& window) const
    {
        std::vector<std::string> shown{window.text(IDC_BPM), window.text(IDC_BEATS),
                                       std::to_string(window.selectedListItem(IDC_RESOLUTION))};
        for (int track = 1; track <= kTrackCount; ++track) {
            shown.push_back(window.text(FileBoxId(track)));
            std::string cells;
            for (int step = 0; step < kStepsPerRow; ++step)
                cells += window.isChecked(CellId(track, step)) ? 'x' : '.';
            shown.push_back(cells);
        }
        return shown;
    }
};

TEST_F(PatternWindow, SavedAndOpenedInAFreshWindowItIsTheSameBeat)
{
    dialog->setText(IDC_BPM, "97");
    dialog->setText(IDC_BEATS, "12");
    dialog->selectListItem(IDC_RESOLUTION, 0);
    for (int track = 1; track <= kTrackCount; ++track) {
        dialog->setText(FileBoxId(track), folder / ("t" + std::to_string(track) + ".wav"));
        for (int step = 0; step < kStepsPerRow; ++step)
            dialog->setChecked(CellId(track, step), (track + step) % 3 == 0);
    }
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.tamboro"));
    EXPECT_EQ(dialog->title(), "beat.tamboro - Tamboro 3");

    std::unique_ptr<platform::Dialog> fresh(platform::Dialog::CreateModeless(MainDialogTemplate(), MainDlgProc));
    PutDefaults(*fresh);
    EXPECT_EQ(fresh->title(), "Tamboro 3");
    ASSERT_TRUE(OpenPatternFile(*fresh, folder / "beat.tamboro"));
    EXPECT_EQ(Shown(*fresh), Shown(*dialog));
    EXPECT_EQ(fresh->title(), "beat.tamboro - Tamboro 3");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PatternWindow, ABadFileIsRefusedWithOneBoxAndTheWindowUnchanged)
{
    // Three ways to fail: a text that is not JSON, a folder whose name has the pattern suffix, and
    // a path where nothing exists.
    const fs::path notJson = folder / "notes.tamboro";
    std::ofstream(notJson) << "tempo = 120";
    fs::create_directory(folder / "folder.tamboro");
    const std::vector<std::string> before = Shown(*dialog);
    for (const fs::path& file : {notJson, folder.path / "folder.tamboro", folder.path / "missing.tamboro"}) {
        SCOPED_TRACE(file.string());
        // Emptied for each file, so that the count below means one box per failure and not a
        // running total.
        boxes.clear();
        EXPECT_FALSE(OpenPatternFile(*dialog, file));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Open Pattern");
        EXPECT_NE(boxes[0].text.find(file.string()), std::string::npos) << "the box names the file";
        EXPECT_EQ(Shown(*dialog), before);
        EXPECT_EQ(dialog->title(), "Tamboro 3");
    }
}

// The keys: Ctrl+S asks for a name the first time and then saves in place; Ctrl+O is locked while
// playing, as the inputs it would change are.
TEST_F(PatternWindow, KeysSaveInPlaceAndOpenOnlyWhileStopped)
{
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    const std::string named = folder / "keys";
    WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
        if (auto* name = fileDialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(named));
        QMetaObject::invokeMethod(fileDialog, "accept", Qt::DirectConnection);
    });
    QTest::keyClick(dialog.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(fs::exists(named + ".tamboro")) << "the suffix is added to a name typed without one; title " << dialog->title() << (boxes.empty() ? "" : ", box: " + boxes[0].text);
    EXPECT_EQ(dialog->title(), "keys.tamboro - Tamboro 3");

    dialog->setChecked(CellId(4, 15), true);
    QApplication::setActiveWindow(dialog.get()); // back from the file dialog
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QTest::keyClick(dialog.get(), Qt::Key_S, Qt::ControlModifier); // no dialog this time
    const auto saved = ReadPattern(named + ".tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(saved));
    EXPECT_TRUE(std::get<Beat>(saved).patterns[0].tracks[3].steps[15]);

    engine->playing = true;
    bool asked = false;
    WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
        asked = true;
        fileDialog->reject();
    });
    QTest::keyClick(dialog.get(), Qt::Key_O, Qt::ControlModifier);
    QTest::qWait(100); // time for a file dialog, which must not come
    EXPECT_FALSE(asked) << "Open is locked while playing";
    engine->playing = false;
    QTest::keyClick(dialog.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(asked) << "and asks for a file once stopped";
}

// Drops a list of local files on the window at the centre of control `id` (0: the background).
void Drop(platform::Dialog& window, int id, const QStringList& files)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    // A control's geometry is in its parent's coordinates, which are also those of an event sent
    // to the window. Both events go to the window itself, so it has to work out which control lies
    // under the point.
    const QPoint at = id == 0 ? QPoint(window.width() - 3, window.height() - 3) : window.control(id)->geometry().center();
    // A drop is preceded by a drag entering the window, so both are sent in that order with the
    // same data. `data` is local, which is enough because sendEvent returns only after the event
    // is handled.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
}

TEST_F(PatternWindow, ADroppedSoundSetsItsTracksFileAndAPatternOpens)
{
    const QString sound = QString::fromStdString(folder / "any name.ogg");
    struct Case {
        int target;
        int track; // whose box takes it; 0: none
    } cases[] = {{IDC_FILE2, 2}, {CellId(3, 9), 3}, {IDC_BROWSE4, 4}, {IDC_BPM, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        PutDefaults(*dialog);
        const std::vector<std::string> before = Shown(*dialog);
        Drop(*dialog, c.target, {sound});
        for (int track = 1; track <= kTrackCount; ++track) {
            const int box = FileBoxId(track);
            EXPECT_EQ(dialog->text(box), track == c.track ? sound.toStdString() : before[3 + 2 * (track - 1)]);
        }
    }
    dialog->setText(IDC_FILE1, "kept.wav");
    Drop(*dialog, IDC_FILE1, {sound, sound});
    EXPECT_EQ(dialog->text(IDC_FILE1), "kept.wav") << "two files at once are ignored";

    engine->playing = true;
    Drop(*dialog, IDC_FILE1, {QString::fromStdString(folder / "late.wav")});
    EXPECT_EQ(dialog->text(IDC_FILE1), "kept.wav") << "the file boxes are locked while playing";
    engine->playing = false;

    Beat pattern;
    pattern.tempo = 77;
    ASSERT_EQ(WritePattern(pattern, folder / "dropped.tamboro", folder.path), "");
    Drop(*dialog, IDC_CELL_FIRST, {QString::fromStdString(folder / "dropped.tamboro")});
    EXPECT_EQ(dialog->text(IDC_BPM), "77");
    EXPECT_EQ(dialog->title(), "dropped.tamboro - Tamboro 3");
}

TEST_F(PatternWindow, TheBackgroundsMenuShowsTheCommandsWithTheirKeys)
{
    std::vector<std::pair<std::string, bool>> seen;
    auto readMenu = [&] {
        WhenShown<QMenu>([&](QMenu* menu) {
            for (QAction* action : menu->actions())
                seen.emplace_back(action->text().toStdString() + "\t" + action->shortcut().toString().toStdString(),
                                  action->isEnabled());
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(dialog->width() - 3, dialog->height() - 3),
                                dialog->mapToGlobal(QPoint(dialog->width() - 3, dialog->height() - 3)));
        QApplication::sendEvent(dialog.get(), &event);
    };
    readMenu();
    const std::vector<std::pair<std::string, bool>> stopped{
        {"Undo\tCtrl+Z", false}, {"Redo\tCtrl+Shift+Z", false}, {"Open...\tCtrl+O", true}, {"Save\tCtrl+S", true},
        {"Save As...\tCtrl+Shift+S", true}, {"Export Audio...\tCtrl+E", true},
        {"Mixer...\tCtrl+M", true}, {"Song...\tCtrl+L", true}, {"Kits...\tCtrl+K", true}, {"Next Pattern\tCtrl+PgDown", true},
        {"Previous Pattern\tCtrl+PgUp", true}, {"Add Track\tCtrl+T", true}};
    EXPECT_EQ(seen, stopped);
    seen.clear();
    engine->playing = true;
    readMenu();
    engine->playing = false;
    const std::vector<std::pair<std::string, bool>> playing{
        {"Undo\tCtrl+Z", false}, {"Redo\tCtrl+Shift+Z", false}, {"Open...\tCtrl+O", false}, {"Save\tCtrl+S", true},
        {"Save As...\tCtrl+Shift+S", true}, {"Export Audio...\tCtrl+E", true},
        {"Mixer...\tCtrl+M", true}, {"Song...\tCtrl+L", true}, {"Kits...\tCtrl+K", true}, {"Next Pattern\tCtrl+PgDown", true},
        {"Previous Pattern\tCtrl+PgUp", true}, {"Add Track\tCtrl+T", false}};
    EXPECT_EQ(seen, playing);
}

// Ctrl+E reaches the window from every box, whose own keys would take it as "end of line"; it refuses
// a pattern with nothing to export before asking for a name, and exports while playing, as it renders
// offline.
TEST_F(PatternWindow, ExportKeysWinFromEveryBoxAndRefuseFirst)
{
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    for (const int box : {IDC_BPM, IDC_BEATS, IDC_FILE1, IDC_FILE2, IDC_FILE3, IDC_FILE4}) {
        SCOPED_TRACE(box);
        dialog->control(box)->setFocus();
        bool asked = false;
        WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
            asked = true;
            fileDialog->reject();
        });
        QTest::keyClick(dialog->control(box), Qt::Key_E, Qt::ControlModifier);
        EXPECT_TRUE(asked) << "Ctrl+E did not reach the window";
        QApplication::setActiveWindow(dialog.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }

    dialog->setText(IDC_BPM, "0");
    bool asked = false;
    WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
        asked = true;
        fileDialog->reject();
    });
    dialog->sendCommand(IDM_EXPORT);
    QTest::qWait(50); // time for a file dialog, which must not come
    EXPECT_FALSE(asked) << "a zero tempo is refused before the name is asked";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "I refuse to play with 0 beats per minute.");

    dialog->setText(IDC_BPM, "120");
    engine->playing = true;
    dialog->sendCommand(IDM_EXPORT);
    engine->playing = false;
    EXPECT_TRUE(asked) << "export works while playing";
}

// A sound of eight frames at 48 kHz.
void WriteTick(const fs::path& file)
{
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr);
    const short samples[8] = {9000};
    sf_write_short(sound, samples, 8);
    sf_close(sound);
}

// With JACK's output another program may start a run at any moment: a sound dropped on a track, or a
// pattern dropped on the window, is loaded at once, so that such a run plays it. With any other output it
// waits for Start, as a typed name does.
TEST_F(PatternWindow, WithJacksOutputADroppedSoundIsLoadedAtOnce)
{
    std::string reason;
    ASSERT_EQ(audio::AudioEngine::Create(engine->audio, reason), audio::kAudioOk) << reason;
    ASSERT_EQ(engine->audio->createOfflineMasteringVoice(engine->masterVoice, 48000, 2), audio::kAudioOk);
    const fs::path tick = folder.path / "tick.wav";
    WriteTick(tick);
    for (const audio::OutputKind output : {audio::OutputKind::Pulse, audio::OutputKind::Jack}) {
        const bool jack = output == audio::OutputKind::Jack;
        SCOPED_TRACE(jack ? "JACK" : "PulseAudio");
        engine->outputKind = output;
        Drop(*dialog, IDC_FILE2, {QString::fromStdString(tick.string())});
        const SampleSlot& slot = *engine->slots[1];
        EXPECT_EQ(slot.voice != nullptr, jack) << "loaded";
        EXPECT_EQ(slot.fileName, jack ? tick.string() : "");
    }
    Beat pattern;
    for (BeatTrack& track : pattern.tracks)
        track.file = tick.string();
    ASSERT_EQ(WritePattern(pattern, folder / "ticks.tamboro", folder.path), "");
    Drop(*dialog, 0, {QString::fromStdString(folder / "ticks.tamboro")});
    EXPECT_NE(engine->slots[3]->voice, nullptr) << "a dropped pattern's sounds are loaded too";
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

// A name typed without a suffix takes the chosen type's: "song" under FLAC becomes song.flac, and
// under MIDI song.mid, a MIDI file.
TEST_F(PatternWindow, AnExportNamedWithoutASuffixTakesTheChosenTypes)
{
    const fs::path tick = folder.path / "tick.wav";
    WriteTick(tick);
    dialog->setText(IDC_FILE1, tick.string());
    for (const auto& [type, name, starts] : {std::tuple{1, "song.flac", "fLaC"}, std::tuple{2, "song.mid", "MThd"}}) {
        SCOPED_TRACE(name);
        WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
            fileDialog->selectNameFilter(fileDialog->nameFilters().at(type));
            if (auto* edit = fileDialog->findChild<QLineEdit*>("fileNameEdit"))
                edit->setText(QString::fromStdString(folder / "song"));
            QMetaObject::invokeMethod(fileDialog, "accept", Qt::DirectConnection);
        });
        dialog->sendCommand(IDM_EXPORT);
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        EXPECT_EQ(Contents(folder / name).substr(0, 4), starts);
    }
    EXPECT_FALSE(fs::exists(folder / "song.wav"));
}

// Ctrl+E refuses the window's own pattern file, under an audio file's name or through a link to it, and
// leaves it byte for byte.
TEST_F(PatternWindow, AnExportRefusesThePatternFileItself)
{
    const fs::path tick = folder.path / "tick.wav";
    WriteTick(tick);
    dialog->setText(IDC_FILE1, tick.string());
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.wav"));
    const std::string saved = Contents(folder / "beat.wav");
    fs::create_symlink("beat.wav", folder / "link.wav");
    // The file dialog asks before it names a file that exists: yes.
    QTimer replace;
    QObject::connect(&replace, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible() && box->button(QMessageBox::Yes))
                box->button(QMessageBox::Yes)->click();
        }
    });
    replace.start(5);
    for (const char* name : {"beat.wav", "link.wav"}) {
        SCOPED_TRACE(name);
        boxes.clear();
        WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
            if (auto* edit = fileDialog->findChild<QLineEdit*>("fileNameEdit"))
                edit->setText(QString::fromStdString(folder / name));
            QMetaObject::invokeMethod(fileDialog, "accept", Qt::QueuedConnection);
        });
        dialog->sendCommand(IDM_EXPORT);
        ASSERT_EQ(boxes.size(), 1u) << "the export was not refused";
        EXPECT_EQ(boxes[0].title, "Export Audio");
        EXPECT_NE(boxes[0].text.find("it is the pattern file being exported"), std::string::npos) << boxes[0].text;
        EXPECT_EQ(Contents(folder / "beat.wav"), saved);
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "link.wav")));
}

// A long export shows its progress while the window keeps handling events; Cancel leaves no file.
TEST_F(PatternWindow, ALongExportShowsProgressAndCancelLeavesNothing)
{
    // A 30 s tone on every step at 1 BPM in 1/8: four passes of eight minutes of sound, long to render.
    const fs::path tone = folder.path / "tone.wav";
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* sound = sf_open(tone.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr);
    // 48000 samples a second for 30 seconds make 1,440,000 samples on one channel.
    const std::vector<short> samples(48000 * 30, 9000);
    sf_write_short(sound, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(sound);
    dialog->setText(IDC_FILE1, tone.string());
    for (int step = 0; step < kStepsPerRow; ++step)
        dialog->setChecked(CellId(1, step), true);
    // At 1 BPM a quarter note lasts 60 s and an eighth 30 s, so the tone fills its step. Sixteen
    // steps of 30 s are the eight minutes of one pass.
    dialog->setText(IDC_BPM, "1");
    dialog->selectListItem(IDC_RESOLUTION, 2);
    WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
        if (auto* name = fileDialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(folder / "long.wav"));
        QMetaObject::invokeMethod(fileDialog, "accept", Qt::DirectConnection);
    });
    // The progress dialog exists from the start and shows itself after a moment; once it has moved on,
    // Cancel is pressed, however fast this machine renders. The watcher is a timer of the window's
    // thread: that it runs at all shows the thread handling events while the export renders.
    int progressSeen = -1;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* progress = qobject_cast<QProgressDialog*>(widget);
            // Passes over other windows and a dialog whose progress has not moved yet. Once a
            // value has been noted, the last condition keeps later ticks from pressing Cancel
            // again.
            if (progress == nullptr || progress->value() <= 0 || progressSeen >= 0)
                continue;
            progressSeen = progress->value();
            if (auto* cancel = progress->findChild<QPushButton*>())
                cancel->click();
        }
    });
    watcher.start(5);
    // The call covers the whole export, from the file dialog to the cancel, and returns only when
    // it is over. The watcher must therefore be running before it and can be stopped right after.
    dialog->sendCommand(IDM_EXPORT);
    watcher.stop();
    EXPECT_GT(progressSeen, 0) << "no progress was shown, or the window's thread handled no events";
    EXPECT_TRUE(boxes.empty()) << "a cancel is no failure: " << boxes.front().text;
    EXPECT_FALSE(fs::exists(folder / "long.wav"));
    // An unfinished export under a ".part" name counts as a leftover too, so the whole folder is
    // searched and not just the final name.
    for (const auto& entry : fs::directory_iterator(folder.path))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// Once a pattern file is in play, its changes show in the title, and leaving asks about them.
TEST_F(PatternWindow, ChangesShowInTheTitleAndLeavingAsksToSaveThem)
{
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.tamboro"));
    dialog->setChecked(CellId(2, 3), true);
    EXPECT_EQ(dialog->title(), "*beat.tamboro - Tamboro 3");
    dialog->setChecked(CellId(2, 3), false);
    EXPECT_EQ(dialog->title(), "beat.tamboro - Tamboro 3") << "back as saved";
    dialog->setText(IDC_BPM, "121");
    EXPECT_EQ(dialog->title(), "*beat.tamboro - Tamboro 3");

    const struct {
        platform::SaveChoice answer;
        bool leaves;
        const char* tempoInFile;
    } cases[] = {
        {platform::SaveChoice::Cancel, false, "120"},
        {platform::SaveChoice::Discard, true, "120"},
        {platform::SaveChoice::Save, true, "121"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        engine->quit = false;
        saveQuestions.clear();
        saveAnswer = c.answer;
        for (const int leave : {IDCANCEL, IDC_EXIT}) {
            dialog->sendCommand(leave);
            if (engine->quit.load())
                break;
        }
        EXPECT_EQ(saveQuestions.front(), "Save changes to beat.tamboro?");
        EXPECT_EQ(engine->quit.load(), c.leaves);
        const auto saved = ReadPattern(folder / "beat.tamboro");
        ASSERT_TRUE(std::holds_alternative<Beat>(saved));
        EXPECT_EQ(std::to_string(std::get<Beat>(saved).tempo), c.tempoInFile);
        if (c.answer == platform::SaveChoice::Discard) { // the window keeps its change for the next case
            EXPECT_EQ(dialog->title(), "*beat.tamboro - Tamboro 3");
        }
    }
    engine->quit = false;
}

// Every number the file format allows is shown whole, and saved back the same.
TEST_F(PatternWindow, OpenThenSaveKeepsEveryNumber)
{
    Beat pattern;
    pattern.tempo = 2147483647;
    pattern.patterns[0].length = -2147483647 - 1;
    ASSERT_EQ(WritePattern(pattern, folder / "extremes.tamboro", folder.path), "");
    ASSERT_TRUE(OpenPatternFile(*dialog, folder / "extremes.tamboro"));
    EXPECT_EQ(dialog->text(IDC_BPM), "2147483647");
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "again.tamboro"));
    const auto saved = ReadPattern(folder / "again.tamboro");
    ASSERT_TRUE(std::holds_alternative<Beat>(saved));
    EXPECT_EQ(std::get<Beat>(saved).tempo, pattern.tempo);
    EXPECT_EQ(std::get<Beat>(saved).patterns[0].length, pattern.patterns[0].length);
}

} // namespace
