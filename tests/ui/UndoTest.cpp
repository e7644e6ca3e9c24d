// Undo and redo on the real widgets: every kind of edit taken back and made again by its keys, the
// document compared whole each time and every open window seen showing it; the title's "*" following
// the history; a slider's run of keys one edit; the menu naming what Undo and Redo will do.
#include "MainWindowFixture.h"

#include "ui/EditHistory.h"
#include "sequencer/Mixing.h"
#include "ui/MainWindowState.h"
#include "ui/MixerWindow.h"
#include "ui/PatternCommands.h"
#include "ui/StepEditor.h"
#include "ui/MainWindowState.h"

#include "sequencer/BeatPlay.h"

#include "../TempFolder.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <functional>

namespace {

// Holds one document against the session, the widgets of the windows that are open, and the draft
// the engine plays from. Keys go to the real windows, so a shortcut that is not bound shows up as
// a document that did not change.
class Undo : public MainWindow {
protected:
    TempFolder folder;

    MainWindowState& State() { return dialog->procedureState<MainWindowState>(); }
    // The document as the history keeps it: the pattern queued is the one shown.
    BeatDocument Document()
    {
        BeatDocument document = SessionOf(*dialog).document();
        // The history stores `chosen` equal to `shown`, so a state it puts back has lost any
        // queued pattern. Without the same step here, a comparison with a document that had one
        // queued would fail after a correct undo.
        document.chosen = document.shown;
        return document;
    }
    // Every window open shows the document, and the engine has what it plays.
    void ExpectEveryViewShows(const BeatDocument& document)
    {
        const PatternCells& shown = ShownPattern(document);
        EXPECT_EQ(dialog->text(IDC_BPM), document.tempo);
        EXPECT_EQ(dialog->text(IDC_BEATS), document.length);
        EXPECT_EQ(dialog->selectedListItem(IDC_RESOLUTION), document.beat.resolution);
        for (int track = 1; track <= kTrackCount; ++track) {
            const BeatTrack& sound = document.beat.tracks[static_cast<std::size_t>(track - 1)];
            EXPECT_EQ(dialog->text(FileBoxId(track)), sound.file) << "track " << track;
            for (int step = 0; step < kStepsPerRow; ++step)
                EXPECT_EQ(dialog->isChecked(CellId(track, step)), shown.tracks[static_cast<std::size_t>(track - 1)].steps[static_cast<std::size_t>(step)])
                    << "track " << track << ", step " << step;
            // The three side windows are checked only while they are open. The cases open them one
            // after another and do not close them, so later cases check more than earlier ones.
            if (State().mixer) {
                EXPECT_EQ(State().mixer->sliderPosition(MixerId(IDC_PAN1, track)), sound.mix.pan) << "the Mixer, track " << track;
                EXPECT_EQ(State().mixer->sliderPosition(MixerId(IDC_LEVEL1, track)), LevelPosition(sound.mix.levelDb));
            }
        }
        // Compared with track 1's first step because that is the cell the test opens the editor
        // on; opened on another, it would need other indexes here.
        if (State().stepEditor) {
            EXPECT_EQ(State().stepEditor->spinBoxValue(IDC_STEP_VELOCITY), shown.tracks[0].values[0].velocity) << "the step editor";
        }
        if (State().songWindow) {
            const auto rows = document.beat.song.size();
            EXPECT_EQ(State().songWindow->text(IDC_SONG_ROW_COUNT), rows == 0 ? "no rows" : "of " + std::to_string(rows)) << "the Song window";
            // `shown` counts from 0 and the spin box from 1, so pattern 0 must read 1.
            EXPECT_EQ(State().songWindow->spinBoxValue(IDC_SONG_PATTERN), document.shown + 1);
        }
        const PlaySnapshot played = engine->play.draft();
        // The expected play data is built afresh from the session's document and play view, as the
        // session does when it publishes. The layer tables are added there separately and are not
        // compared.
        const PlaySnapshot made = SnapshotOf(SessionOf(*dialog).document(), SessionOf(*dialog).playView());
        EXPECT_EQ(played.cells, made.cells) << "what plays";
        EXPECT_EQ(played.length, made.length);
        EXPECT_EQ(played.songRows, made.songRows);
        EXPECT_EQ(played.swing, made.swing);
    }
    void Keys(QWidget* to, Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        // Qt matches a window's shortcuts only while that window is active, and activation can
        // take effect later, so the key waits for it.
        to->window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(to->window()));
        QTest::keyClick(to, key, modifiers);
    }
    void Type(platform::Dialog& window, int id, const std::string& text) { TypeInto(window, id, QString::fromStdString(text)); }
    std::vector<std::string> MenuTexts()
    {
        std::vector<std::string> texts;
        // The handler has to be in place before the event goes out, because `texts` is returned as
        // soon as sendEvent comes back.
        WhenShown<QMenu>([&](QMenu* menu) {
            for (QAction* action : menu->actions())
                texts.push_back(action->text().toStdString());
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(dialog->width() - 3, dialog->height() - 3),
                                dialog->mapToGlobal(QPoint(dialog->width() - 3, dialog->height() - 3)));
        QApplication::sendEvent(dialog.get(), &event);
        return texts;
    }
};

TEST_F(Undo, EveryKindOfEditIsUndoneAndRedoneByItsKeys)
{
    struct Case {
        const char* what;
        std::function<void()> edit;
    };
    // The order matters: all cases run on one dialog and each ends with its edit redone, so the
    // next starts from the document the earlier ones left.
    const Case cases[] = {
        {"a cell", [&] { QTest::mouseClick(dialog->control(CellId(3, 5)), Qt::LeftButton); }},
        {"the tempo typed", [&] { Type(*dialog, IDC_BPM, "97"); }},
        {"the length typed", [&] { Type(*dialog, IDC_BEATS, "12"); }},
        {"the resolution", [&] { dialog->selectListItem(IDC_RESOLUTION, 3); }},
        {"a file name typed", [&] { Type(*dialog, IDC_FILE2, "clap.wav"); }},
        {"a Mixer slider", [&] {
             dialog->sendCommand(IDM_MIXER);
             platform::Dialog& mixer = *State().mixer;
             Keys(mixer.control(MixerId(IDC_PAN1, 2)), Qt::Key_Right, Qt::NoModifier);
         }},
        {"a step's values", [&] {
             OpenStepEditor(*dialog, CellId(1, 0));
             Type(*State().stepEditor, IDC_STEP_VELOCITY, "40");
         }},
        {"a pattern cleared", [&] {
             dialog->sendCommand(IDM_SONG);
             QTest::mouseClick(qobject_cast<QPushButton*>(State().songWindow->control(IDC_SONG_CLEAR)), Qt::LeftButton);
         }},
        {"a new pattern", [&] { Keys(dialog.get(), Qt::Key_PageDown, Qt::ControlModifier); }},
        {"a song row", [&] {
             dialog->sendCommand(IDM_SONG);
             QTest::mouseClick(qobject_cast<QPushButton*>(State().songWindow->control(IDC_SONG_ADD_ROW)), Qt::LeftButton);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BeatDocument before = Document();
        const PlaySnapshot playedBefore = engine->play.draft();
        c.edit();
        const BeatDocument after = Document();
        // An edit that changes nothing is not recorded, so the Ctrl+Z below would take back the
        // previous case's edit. Stopping here keeps that from being reported as a broken undo.
        ASSERT_NE(after, before) << "the edit changed nothing";
        ExpectEveryViewShows(after);
        Keys(dialog.get(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(Document(), before) << "undone";
        ExpectEveryViewShows(before);
        EXPECT_EQ(engine->play.draft().cells, playedBefore.cells) << "and what plays with it";
        Keys(dialog.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(Document(), after) << "redone by Ctrl+Shift+Z";
        ExpectEveryViewShows(after);
        // The redo above used up what there was to redo. Undoing once more gives Ctrl+Y something
        // to do; without it the last check would pass even if the key did nothing.
        Keys(dialog.get(), Qt::Key_Z, Qt::ControlModifier);
        Keys(dialog.get(), Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(Document(), after) << "and by Ctrl+Y";
    }
}

TEST_F(Undo, TheTitlesStarFollowsTheHistoryAndOpenStartsANewOne)
{
    // Saving first gives the title its file name and sets the saved state the star is measured
    // against.
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.tamboro"));
    QTest::mouseClick(dialog->control(CellId(2, 2)), Qt::LeftButton);
    EXPECT_EQ(dialog->title(), "*beat.tamboro - Tamboro 3");
    EXPECT_EQ(MenuTexts().front(), "Undo Step change") << "the menu says what Undo will do";
    Keys(dialog.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dialog->title(), "beat.tamboro - Tamboro 3") << "back to the state saved";
    EXPECT_EQ(MenuTexts()[1], "Redo Step change");
    Keys(dialog.get(), Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.tamboro"));
    EXPECT_EQ(dialog->title(), "beat.tamboro - Tamboro 3");
    // The last save was made with the edit in place, so the state before it now counts as changed,
    // though the same state had no star earlier.
    Keys(dialog.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dialog->title(), "*beat.tamboro - Tamboro 3") << "undone past the save";
    ASSERT_TRUE(OpenPatternFile(*dialog, folder / "beat.tamboro"));
    EXPECT_EQ(MenuTexts().front(), "Undo") << "a file opened starts a new history";
    // The undo had switched this cell off; it is on again because the file was saved with it on,
    // which shows the document came from the file.
    EXPECT_TRUE(dialog->isChecked(CellId(2, 2)));
}

TEST_F(Undo, ARunOfKeysOnOneSliderIsOneEditAndUndoWorksFromTheMixer)
{
    dialog->sendCommand(IDM_MIXER);
    platform::Dialog& mixer = *State().mixer;
    const std::vector<TrackMix> before = MixesOf(SessionOf(*dialog).document().beat);
    QWidget* level = mixer.control(MixerId(IDC_LEVEL1, 1));
    for (int key = 0; key < 6; ++key)
        Keys(level, Qt::Key_Left, Qt::NoModifier);
    // If the keys moved nothing, the comparison after the undo would pass without testing
    // anything.
    EXPECT_NE(MixesOf(SessionOf(*dialog).document().beat), before);
    Keys(level, Qt::Key_Z, Qt::ControlModifier); // in the Mixer, on its slider
    EXPECT_EQ(MixesOf(SessionOf(*dialog).document().beat), before) << "the six steps were one edit";
    EXPECT_EQ(mixer.sliderPosition(MixerId(IDC_LEVEL1, 1)), LevelPosition(before[0].levelDb)) << "and the Mixer shows it";
}

} // namespace
