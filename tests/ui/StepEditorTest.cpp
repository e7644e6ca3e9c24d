// The step editor on the real widgets: opened on the focused cell by its key and on a cell by its
// menu, driven by keys, heard from the engine's next step, marked on the grid, and kept in the file.
#include "MainWindowFixture.h"

#include "ui/MainWindowState.h"
#include "ui/MainWindowState.h"
#include "ui/PatternCommands.h"
#include "ui/StepEditor.h"

#include "../TempFolder.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>

namespace {

// Opens the editor for one step of the main window's grid, changes values in its boxes, and checks
// that the document, the engine's draft, the cell's mark and the editor itself agree. The dialog's
// state holds the editor, so a test can keep using the same window while the session edits, undoes
// or loads beneath it. Tracks are given from 1 and steps from 0, but the editor's title counts
// both from 1. The last test uses the plain main window fixture and checks only the bars under the
// cells.
class StepEditor : public MainWindow {
protected:
    TempFolder folder;

    MainWindowState& State() { return dialog->procedureState<MainWindowState>(); }
    platform::Dialog& OpenedOn(int track, int step)
    {
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        dialog->control(CellId(track, step))->setFocus();
        QTest::keyClick(dialog->control(CellId(track, step)), Qt::Key_I, Qt::ControlModifier);
        if (!State().stepEditor)
            throw std::runtime_error("Ctrl+I opened no editor");
        return *State().stepEditor;
    }
    void Type(platform::Dialog& window, int id, int value) { TypeInto(window, id, QString::number(value)); }
    // Reads the first pattern, which the tests here never leave. Shown(2, 4) is
    // tracks[1].values[4], the step the title calls track 2, step 5.
    const StepValues& Shown(int track, int step)
    {
        return SessionOf(*dialog).document().beat.patterns[0].tracks[static_cast<std::size_t>(track - 1)].values[static_cast<std::size_t>(step)];
    }
};

TEST_F(StepEditor, ItsKeysEditTheFocusedStepWhichPlaysAndIsMarked)
{
    platform::Dialog& editor = OpenedOn(2, 4);
    EXPECT_EQ(editor.title(), "Track 2 (snare), step 5 - Tamboro 3");
    EXPECT_FALSE(editor.isModal());
    EXPECT_EQ(editor.control(IDC_STEP_VELOCITY)->accessibleName(), "Velocity");
    EXPECT_EQ(editor.control(IDC_STEP_CONDITION)->accessibleName(), "Condition");
    EXPECT_EQ(editor.spinBoxValue(IDC_STEP_VELOCITY), 100) << "a step starts at its defaults";

    Type(editor, IDC_STEP_VELOCITY, 50);
    Type(editor, IDC_STEP_PROBABILITY, 75);
    Type(editor, IDC_STEP_NUDGE, -20);
    Type(editor, IDC_STEP_RATCHET, 3);
    editor.control(IDC_STEP_CONDITION)->setFocus();
    // Down moves the list one entry on from the default condition, and the change is stored
    // without any further confirmation.
    QTest::keyClick(editor.control(IDC_STEP_CONDITION), Qt::Key_Down); // "first pass"
    const StepValues expected{.velocity = 50, .probability = 75, .condition = {.kind = StepCondition::Kind::First}, .nudge = -20,
                              .ratchet = 3};
    // Compared as a whole, so a box that wrote to another field as well would also fail here.
    EXPECT_EQ(Shown(2, 4), expected);
    EXPECT_EQ(engine->play.draft().patterns[0].values[1][4], expected) << "it plays from the step's next pass";

    // The dot depends on the step's values alone: the cell is still unchecked here. The shade
    // needs both a checked cell and its velocity.
    EXPECT_TRUE(dialog->controlMark(CellId(2, 4)).dot) << "a step with values of its own is marked";
    EXPECT_FALSE(dialog->controlMark(CellId(2, 5)).dot);
    EXPECT_EQ(dialog->controlMark(CellId(2, 4)).shade, 0.0f) << "an unchecked cell has no shade";
    dialog->setChecked(CellId(2, 4), true);
    // 50 of 127 is about 0.39. The velocity was typed while the cell was unchecked, and checking
    // it did not put the default of 100 back.
    EXPECT_FLOAT_EQ(dialog->controlMark(CellId(2, 4)).shade, 50.0f / 127.0f) << "its velocity is its shade";

    QTest::mouseClick(qobject_cast<QPushButton*>(editor.control(IDC_STEP_RESET)), Qt::LeftButton);
    EXPECT_EQ(Shown(2, 4), StepValues{});
    EXPECT_FALSE(dialog->controlMark(CellId(2, 4)).dot);
    QTest::keyClick(&editor, Qt::Key_Escape);
    EXPECT_FALSE(editor.isVisible());
}

TEST_F(StepEditor, ACellsMenuOpensItOnThatCell)
{
    bool offered = false;
    // Set up before the event is sent, because sendEvent delivers it at once and the menu appears
    // during that call.
    WhenShown<QMenu>([&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->text() == "Step...") {
                offered = true;
                action->trigger();
            }
        }
        // Triggering an action from code does not close its menu, so it is closed here, whether or
        // not the entry was found.
        menu->close();
    });
    QWidget* cell = dialog->control(CellId(4, 15));
    // The event carries the same point twice, in the cell's own coordinates and in the screen's.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), cell->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(cell, &event);
    EXPECT_TRUE(offered);
    ASSERT_TRUE(State().stepEditor);
    // Step index 15 is the sixteenth step, hence the 16 in the title.
    EXPECT_EQ(State().stepEditor->title(), "Track 4 (hihat), step 16 - Tamboro 3");
}

TEST_F(StepEditor, AStepsValuesAreKeptInTheFileAndShownAgain)
{
    platform::Dialog& editor = OpenedOn(1, 0);
    // 2 goes into the file and 4 is typed after the save, so finding 2 again proves that the value
    // came from the file.
    Type(editor, IDC_STEP_RATCHET, 2);
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "steps.tamboro"));
    Type(editor, IDC_STEP_RATCHET, 4);
    EXPECT_EQ(dialog->title(), "*steps.tamboro - Tamboro 3") << "a step's change is an edit";
    ASSERT_TRUE(OpenPatternFile(*dialog, folder / "steps.tamboro"));
    EXPECT_EQ(Shown(1, 0).ratchet, 2);
    // The editor was open throughout the load, so its box must be refreshed from the new document
    // and not keep the 4.
    EXPECT_EQ(editor.spinBoxValue(IDC_STEP_RATCHET), 2) << "the editor shows the step opened";
    EXPECT_TRUE(dialog->controlMark(CellId(1, 0)).dot);
}

// The title names the track as the document does: its sound's stem, the name given it, or none.
TEST_F(StepEditor, ItsTitleCarriesTheTracksNameAndFollowsIt)
{
    platform::Dialog& editor = OpenedOn(3, 0);
    EXPECT_EQ(editor.title(), "Track 3 (c_hihat), step 1 - Tamboro 3");
    BeatSession& session = SessionOf(*dialog);
    // A given name takes the place of the sound's stem in the title, and the open editor follows
    // at once.
    session.edit("Rename", -1, [](BeatDocument& document) { RenameTrack(document, 3, "shaker"); }, kTracksChanged | kMixChanged);
    EXPECT_EQ(editor.title(), "Track 3 (shaker), step 1 - Tamboro 3");
    // Both sources of a name have to go: with the sound removed the title would still say shaker,
    // and with only the name removed it would fall back to the stem.
    dialog->setText(FileBoxId(3), "");
    session.edit("Rename", -1, [](BeatDocument& document) { RenameTrack(document, 3, ""); }, kTracksChanged | kMixChanged);
    EXPECT_EQ(editor.title(), "Track 3, step 1 - Tamboro 3") << "no name and no sound: the number alone";
    // Takes back only the second rename. The sound's box is still empty, so the name alone brings
    // shaker back.
    session.undo();
    EXPECT_EQ(editor.title(), "Track 3 (shaker), step 1 - Tamboro 3");
}

// The editor works on any track: one added past the fourth, and one whose removal leaves nothing to show.
TEST_F(StepEditor, ATrackPastTheFourthIsEditedAndARemovedOneClosesIt)
{
    BeatSession& session = SessionOf(*dialog);
    session.edit("Add tracks", -1, [](BeatDocument& document) {
        while (TrackCount(document.beat) < 12)
            AddTrack(document);
        RenameTrack(document, 10, "ride");
    }, kEverythingChanged);
    // Called directly with the cell's id, so this test depends on neither the focus nor the key.
    OpenStepEditor(*dialog, CellId(10, 6));
    ASSERT_TRUE(State().stepEditor);
    platform::Dialog& editor = *State().stepEditor;
    EXPECT_EQ(editor.title(), "Track 10 (ride), step 7 - Tamboro 3");
    Type(editor, IDC_STEP_VELOCITY, 64);
    EXPECT_EQ(Shown(10, 6).velocity, 64);
    // Track 10 at step index 6 is values[9][6]. The neighbouring track 9 is checked too, to catch
    // an index that is off by one.
    EXPECT_EQ(engine->play.draft().patterns[0].values[9][6].velocity, 64) << "it plays";
    EXPECT_EQ(Shown(9, 6), StepValues{}) << "no other track's";
    EXPECT_TRUE(dialog->controlMark(CellId(10, 6)).dot) << "its cell is marked as the first four's are";
    EXPECT_FALSE(dialog->controlMark(CellId(9, 6)).dot);

    // Removed from the highest number down, because taking out track 10 first would renumber 11
    // and 12. All three go in one edit, so the single undo below brings them all back.
    session.edit("Remove", -1, [](BeatDocument& document) { RemoveTrack(document, 12); RemoveTrack(document, 11); RemoveTrack(document, 10); },
                 kEverythingChanged);
    EXPECT_FALSE(editor.isVisible()) << "its track is gone";
    session.undo();
    // The undo restores the track along with its step values, not as an empty row.
    EXPECT_EQ(Shown(10, 6).velocity, 64);
}

// The track's own length in the pattern shown: the pattern's until set, one edit a run of changes,
// played at once, and back to following the pattern when set to the pattern's.
TEST_F(StepEditor, ItsTrackLengthBoxSetsTheTracksLengthInThePatternShown)
{
    platform::Dialog& editor = OpenedOn(3, 0);
    ASSERT_NE(editor.control(IDC_STEP_TRACK_LENGTH), nullptr);
    EXPECT_EQ(editor.control(IDC_STEP_TRACK_LENGTH)->accessibleName(), "Track length");
    EXPECT_EQ(editor.spinBoxValue(IDC_STEP_TRACK_LENGTH), 16) << "the pattern's own";
    Type(editor, IDC_STEP_TRACK_LENGTH, 3);
    const BeatDocument& document = SessionOf(*dialog).document();
    // The stored length is 0 while a track follows its pattern, as track 2 does on the next check.
    // The box shows the pattern's length in that case.
    EXPECT_EQ(document.beat.patterns[0].tracks[2].length, 3);
    EXPECT_EQ(document.beat.patterns[0].tracks[1].length, 0) << "no other track's";
    EXPECT_EQ(engine->play.draft().patterns[0].trackLengths[2], 3) << "it plays";
    // 17 is refused and the box falls back to 3, so the two Up keys below count from there: 3, 4,
    // 5.
    Type(editor, IDC_STEP_TRACK_LENGTH, 17);
    EXPECT_EQ(editor.spinBoxValue(IDC_STEP_TRACK_LENGTH), 3) << "past 16 gives way to the last good length";
    editor.control(IDC_STEP_TRACK_LENGTH)->setFocus();
    QTest::keyClick(editor.control(IDC_STEP_TRACK_LENGTH), Qt::Key_Up);
    QTest::keyClick(editor.control(IDC_STEP_TRACK_LENGTH), Qt::Key_Up);
    EXPECT_EQ(document.beat.patterns[0].tracks[2].length, 5);

    // One undo goes from 5 straight back to 0, past the 4 and the 3. The refused 17 in between did
    // not split the run.
    QTest::keyClick(editor.control(IDC_STEP_TRACK_LENGTH), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(document.beat.patterns[0].tracks[2].length, 0) << "the box's changes in a row are one edit";
    EXPECT_EQ(editor.spinBoxValue(IDC_STEP_TRACK_LENGTH), 16);

    Type(editor, IDC_STEP_TRACK_LENGTH, 4);
    // Shortens the pattern from 16 to 8. Track 3 has a length of its own, so it keeps 4, where a
    // following track would now show 8.
    TypeInto(*dialog, IDC_BEATS, "8");
    EXPECT_EQ(editor.spinBoxValue(IDC_STEP_TRACK_LENGTH), 4) << "its own length stays when the pattern's changes";
    // 8 equals the pattern's length, so it is stored as 0 and not as 8, and the track will follow
    // later changes of the pattern.
    Type(editor, IDC_STEP_TRACK_LENGTH, 8);
    EXPECT_EQ(document.beat.patterns[0].tracks[2].length, 0) << "the pattern's length follows the pattern again";
}

} // namespace

namespace {

// Each beat's first step is barred below its cells, as the resolution makes beats: every 8th step at
// 1/32, every 4th at 1/16, every 2nd at 1/8, every step at 1/4; checking a cell leaves its bar as it is.
TEST_F(MainWindow, TheBeatsAreBarredAsTheResolutionMakesThem)
{
    // Indexed by the resolution's place in the list, so this needs an entry for each resolution,
    // in the same order. At 1/16 the entry is 4, which bars step indexes 0, 4, 8 and 12.
    const int every[] = {8, 4, 2, 1}; // the list's order: 1/32, 1/16, 1/8, 1/4
    for (int resolution = 0; resolution < kResolutionCount; ++resolution) {
        // Names the resolution in any failure below, as the message in the inner loop gives only
        // track and step.
        SCOPED_TRACE(kResolutions[resolution].name);
        dialog->selectListItem(IDC_RESOLUTION, resolution);
        for (int track = 1; track <= kTrackCount; ++track) {
            for (int step = 0; step < kStepsPerRow; ++step)
                EXPECT_EQ(dialog->controlMark(CellId(track, step)).bar, step % every[resolution] == 0) << track << ", " << step;
        }
    }
    // The loop ended on the last resolution, 1/4, so the bar is expected here whatever the step.
    // Checking the cell changes its shade but must not drop the bar.
    dialog->setChecked(CellId(2, 4), true);
    EXPECT_EQ(dialog->controlMark(CellId(2, 4)).bar, true) << "at 1/4 every step begins a beat, checked or not";
}

} // namespace
