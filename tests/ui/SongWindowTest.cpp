// Patterns and songs in the window, on the real widgets: chosen by their keys, queued while one plays,
// edited in the Song window with keys and the mouse, and kept in the file.
#include "MainWindowFixture.h"

#include "ui/MainWindowState.h"
#include "ui/PatternCommands.h"
#include "ui/SongWindow.h"
#include "ui/MainWindowState.h"

#include "sequencer/PatternFile.h"

#include "../TempFolder.h"
#include "../CheckedCells.h"

#include <QAbstractSpinBox>
#include <QCheckBox>

namespace {

namespace fs = std::filesystem;

// Drives the main window's dialog with key and mouse events and checks the outcome in the controls
// and title, in the session's document and in the engine's draft snapshot. Paging down past the
// last pattern makes a new one, and the Song window is reached through the state the dialog holds.
// Playing is simulated: a test sets engine->playing itself and calls the session's hear() in place
// of the playhead. In cell helpers tracks count from 1 and steps from 0; stored patterns and song
// rows count from 0, while titles and boxes show them from 1.
class SongWindow : public MainWindow {
protected:
    TempFolder folder;

    MainWindowState& State() { return dialog->procedureState<MainWindowState>(); }
    // A shortcut reaches its window only while that window is active, and the Song window may have
    // taken activation since the last key, so the target is activated and waited for first. The
    // wait is an EXPECT: a timeout is reported and the key is still sent.
    void Keys(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier, QWidget* to = nullptr)
    {
        QWidget* target = to != nullptr ? to : dialog.get();
        target->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(target->window()));
        QTest::keyClick(target, key, modifiers);
    }
    // Throws because gtest's fatal assertions return void and cannot be used in a function
    // returning a reference. The exception ends the test before an empty songWindow is
    // dereferenced.
    platform::Dialog& SongByKeys()
    {
        Keys(Qt::Key_L);
        if (!State().songWindow)
            throw std::runtime_error("Ctrl+L opened no Song window");
        return *State().songWindow;
    }
    // For push buttons only, as the cast gives null for any other control. The song's play box is
    // pressed with the space bar instead.
    void ClickIn(platform::Dialog& window, int id)
    {
        QTest::mouseClick(qobject_cast<QPushButton*>(window.control(id)), Qt::LeftButton);
    }
    void Type(platform::Dialog& window, int id, int value) { TypeInto(window, id, QString::number(value)); }
    // Reads the grid, so it answers for the pattern shown at that moment, which during play can
    // differ from the one chosen.
    bool Checked(int track, int step) { return dialog->isChecked(CellId(track, step)); }
};

TEST_F(SongWindow, PatternsAreChosenByTheirKeysAndANewOneIsEmptyWithTheLengthBefore)
{
    // 12 differs from the 16 a pattern starts with, so the same length in pattern 2 can only have
    // come from pattern 1.
    dialog->setText(IDC_BEATS, "12");
    EXPECT_EQ(dialog->title(), "Tamboro 3") << "one pattern: the title names none";
    Keys(Qt::Key_PageDown);
    EXPECT_EQ(dialog->title(), "Pattern 2 of 2 - Tamboro 3");
    EXPECT_EQ(dialog->text(IDC_BEATS), "12") << "a new pattern has the length of the one before";
    EXPECT_FALSE(Checked(1, 0)) << "a new pattern is empty";
    dialog->setChecked(CellId(2, 5), true);
    EXPECT_EQ(engine->play.draft().patterns[1].cells, CellsChecked({{2, 5}})) << "an edit plays at once";
    EXPECT_EQ(engine->play.draft().chosen, 1);

    Keys(Qt::Key_PageUp);
    EXPECT_EQ(dialog->title(), "Pattern 1 of 2 - Tamboro 3");
    EXPECT_TRUE(Checked(1, 0));
    EXPECT_FALSE(Checked(2, 5));
    Keys(Qt::Key_PageUp);
    EXPECT_EQ(dialog->title(), "Pattern 1 of 2 - Tamboro 3") << "there is none before the first";
    Keys(Qt::Key_PageDown);
    EXPECT_TRUE(Checked(2, 5)) << "pattern 2 kept its cells";
    // Pattern 2 of 2 is chosen and the limit is 16, so this presses Page Down 15 times: 14 presses
    // make patterns 3 to 16, and the last finds no room and changes nothing.
    for (int more = 3; more <= kMaxPatterns + 1; ++more)
        Keys(Qt::Key_PageDown);
    EXPECT_EQ(PatternCount(SessionOf(*dialog).document().beat), kMaxPatterns) << "sixteen at most";
    EXPECT_EQ(dialog->title(), "Pattern 16 of 16 - Tamboro 3");
}

TEST_F(SongWindow, AChoiceWhilePlayingIsQueuedAndTheGridFollowsThePatternHeard)
{
    // Pattern 2 gets a cell of its own while stopped, then pattern 1 is chosen again. Cells (1, 0)
    // and (3, 2) tell the two apart from here on.
    Keys(Qt::Key_PageDown);
    dialog->setChecked(CellId(3, 2), true);
    Keys(Qt::Key_PageUp);
    engine->playing = true; // as Start leaves it
    Keys(Qt::Key_PageDown);
    EXPECT_EQ(dialog->title(), "Pattern 1, then 2 - Tamboro 3") << "the window shows both";
    EXPECT_TRUE(Checked(1, 0)) << "the grid shows the pattern heard";
    EXPECT_EQ(engine->play.draft().chosen, 1) << "queued in the engine";
    // The draft's top-level cells belong to the chosen pattern, already pattern 2, while the grid
    // still shows pattern 1.
    EXPECT_EQ(engine->play.draft().cells, CellsChecked({{3, 2}}));
    dialog->setChecked(CellId(4, 7), true); // an edit of the pattern heard goes to it
    // It lands in patterns[0] although chosen is 1: an edit follows the grid, not the queue.
    EXPECT_TRUE(IsCellChecked(engine->play.draft().patterns[0].cells, 4, 7));

    // The arguments are the pattern and the song row, both from 0, with -1 for the row when no
    // song plays.
    SessionOf(*dialog).hear(1, -1); // the playhead: pattern 2 is heard
    EXPECT_EQ(dialog->title(), "Pattern 2 of 2 - Tamboro 3");
    EXPECT_TRUE(Checked(3, 2));
    EXPECT_FALSE(Checked(1, 0));
    // If this stayed true, the next Page Up would only queue pattern 1 and the grid would stay on
    // pattern 2.
    engine->playing = false;

    Keys(Qt::Key_PageUp); // stopped: shown at once
    EXPECT_TRUE(Checked(4, 7)) << "the edit made while it played is kept";
}

TEST_F(SongWindow, WhileASongPlaysTheGridFollowsItsRowsAndEveryPatternKeepsItsLength)
{
    // A fresh Beat already holds one pattern, so the push_back below adds the second.
    Beat song;
    song.patterns[0].length = 5;
    song.patterns.push_back({.length = 3});
    song.song = {{.pattern = 0, .repeats = 1}, {.pattern = 1, .repeats = 2}};
    SessionOf(*dialog).replace(DocumentOf(song));
    engine->playing = true;
    SessionOf(*dialog).hear(1, 1); // the playhead: row 2 is heard
    EXPECT_EQ(dialog->title(), "Song row 2, pattern 2 - Tamboro 3");
    EXPECT_EQ(dialog->text(IDC_BEATS), "3");
    const PlaySnapshot& play = engine->play.draft();
    EXPECT_EQ(PatternOf(play, 0).length, 5);
    EXPECT_EQ(PatternOf(play, 1).length, 3);
    // One pass of 5 steps and two passes of 3: 5 + 2 * 3 = 11.
    EXPECT_EQ(SongSteps(play), 11);
    Keys(Qt::Key_PageUp);
    EXPECT_EQ(dialog->text(IDC_BEATS), "3") << "while a song plays, the song chooses";
    // Stopping leaves the pattern the song had reached on the grid, so the Page Up above was
    // ignored and not queued for later.
    dialog->sendCommand(IDC_STOP);
    EXPECT_EQ(dialog->title(), "Pattern 2 of 2 - Tamboro 3") << "stopped, the song's place goes";
}

TEST_F(SongWindow, TheSongWindowEditsTheRowsWithKeysAndTheMouse)
{
    // Page Down makes pattern 2 and Page Up returns to pattern 1. A new row takes the chosen
    // pattern, so both rows added below start as index 0 with one repeat.
    Keys(Qt::Key_PageDown);
    Keys(Qt::Key_PageUp);
    platform::Dialog& song = SongByKeys();
    EXPECT_EQ(song.title(), "Song - Tamboro 3");
    EXPECT_FALSE(song.isModal());
    EXPECT_FALSE(song.isControlEnabled(IDC_SONG_REMOVE_ROW)) << "no rows yet";

    ClickIn(song, IDC_SONG_ADD_ROW);
    ClickIn(song, IDC_SONG_ADD_ROW);
    ASSERT_EQ(SessionOf(*dialog).document().beat.song.size(), 2u);
    EXPECT_EQ(song.control(IDC_SONG_ROW_PATTERN)->accessibleName(), "Song row 2, pattern");
    EXPECT_EQ(song.control(IDC_SONG_ROW_REPEATS)->accessibleName(), "Song row 2, repeats");
    // The boxes edit the row added last. A pattern is typed as shown, so 2 is stored as index 1,
    // while repeats are stored as typed.
    Type(song, IDC_SONG_ROW_PATTERN, 2);
    Type(song, IDC_SONG_ROW_REPEATS, 3);
    EXPECT_EQ(SessionOf(*dialog).document().beat.song, (std::vector<SongEntry>{{.pattern = 0, .repeats = 1}, {.pattern = 1, .repeats = 3}}));
    ClickIn(song, IDC_SONG_ROW_UP);
    EXPECT_EQ(SessionOf(*dialog).document().beat.song, (std::vector<SongEntry>{{.pattern = 1, .repeats = 3}, {.pattern = 0, .repeats = 1}}));
    EXPECT_EQ(song.spinBoxValue(IDC_SONG_ROW), 1) << "the row moved goes on being edited";
    EXPECT_EQ(song.control(IDC_SONG_ROW_PATTERN)->accessibleName(), "Song row 1, pattern");

    song.control(IDC_SONG_PLAY)->setFocus();
    QTest::keyClick(song.control(IDC_SONG_PLAY), Qt::Key_Space);
    EXPECT_TRUE(SessionOf(*dialog).document().playSong);
    const PlaySnapshot& play = engine->play.draft();
    EXPECT_TRUE(play.playSong);
    // Fatal, so that song[0] is not read when the row count is wrong.
    ASSERT_EQ(play.songRows, 2);
    EXPECT_EQ(play.song[0].pattern, 1);
    EXPECT_EQ(play.song[0].repeats, 3);

    // The row moved up is still the one being edited, so the row of pattern 2 goes and that of
    // pattern 1 stays.
    ClickIn(song, IDC_SONG_REMOVE_ROW);
    EXPECT_EQ(SessionOf(*dialog).document().beat.song, (std::vector<SongEntry>{{.pattern = 0, .repeats = 1}}));
    EXPECT_EQ(engine->play.draft().songRows, 1);

    Keys(Qt::Key_Escape, Qt::NoModifier, &song);
    EXPECT_FALSE(song.isVisible());
}

TEST_F(SongWindow, APatternIsCopiedOntoAnotherAndCleared)
{
    dialog->setChecked(CellId(2, 4), true);
    platform::Dialog& song = SongByKeys();
    Type(song, IDC_SONG_COPY_TO, 2);
    ClickIn(song, IDC_SONG_COPY);
    ASSERT_EQ(PatternCount(SessionOf(*dialog).document().beat), 2) << "a copy past the last makes a new pattern";
    // Copying leaves pattern 1 chosen, so this lands on the copy. Had the copy been chosen
    // already, Page Down would make an empty third pattern and the checks below would fail.
    Keys(Qt::Key_PageDown);
    EXPECT_TRUE(Checked(1, 0));
    EXPECT_TRUE(Checked(2, 4));
    // Clear acts on the chosen pattern, which is now the copy.
    ClickIn(song, IDC_SONG_CLEAR);
    EXPECT_FALSE(Checked(1, 0));
    EXPECT_FALSE(Checked(2, 4));
    EXPECT_EQ(engine->play.draft().cells, CellRows{});
    Keys(Qt::Key_PageUp);
    EXPECT_TRUE(Checked(2, 4)) << "clearing one leaves the others";
}

// With twelve tracks a copy takes every track's row (its steps, their values and its own length), and
// a clear empties every row and keeps them all.
TEST_F(SongWindow, CopyAndClearKeepEveryTrackOfTwelve)
{
    BeatSession& session = SessionOf(*dialog);
    session.edit("Tracks", -1, [](BeatDocument& document) {
        while (TrackCount(document.beat) < 12)
            AddTrack(document);
        // Lays a diagonal, step index 0 on track 1 up to index 11 on track 12, so that no two rows
        // are alike and a lost or shifted one shows.
        for (int track = 1; track <= 12; ++track)
            SetCell(document, track, track - 1, true);
        SetStepValues(document, 12, 11, {.velocity = 40});
        SetTrackLength(document, 11, 5);
    }, kEverythingChanged);
    // Held by value and taken before any button is pressed, so it still describes the full pattern
    // after Clear has emptied the original.
    const PatternCells shown = ShownPattern(session.document());
    platform::Dialog& song = SongByKeys();
    Type(song, IDC_SONG_COPY_TO, 2);
    ClickIn(song, IDC_SONG_COPY);
    const Beat& beat = session.document().beat;
    ASSERT_EQ(PatternCount(beat), 2);
    EXPECT_EQ(beat.patterns[1], shown);
    const PatternPlay& copied = engine->play.draft().patterns[1];
    // Each row is a bit mask with bit n for step index n: track 1 gives 1, track 5 gives 16 and
    // track 12 gives 2048.
    for (int track = 1; track <= 12; ++track)
        EXPECT_EQ(copied.cells[static_cast<std::size_t>(track - 1)], 1u << (track - 1)) << "track " << track;
    EXPECT_EQ(copied.values[11][11].velocity, 40);
    EXPECT_EQ(copied.trackLengths[10], 5);

    // Pattern 1 is still chosen, so it is emptied and not the copy. `beat` refers into the
    // document and is read again below for the result.
    ClickIn(song, IDC_SONG_CLEAR);
    ASSERT_EQ(beat.patterns[0].tracks.size(), 12u);
    for (const TrackSteps& row : beat.patterns[0].tracks)
        EXPECT_EQ(row.steps, (std::array<bool, kStepsPerRow>{}));
    EXPECT_EQ(engine->play.draft().cells, CellRows{});
    EXPECT_EQ(beat.patterns[1], shown) << "the copy stays";
}

TEST_F(SongWindow, ASongIsSavedAndOpensWithPlaySongChecked)
{
    // Pattern 2 stays chosen, so the row added below holds index 1 without its pattern box being
    // touched.
    Keys(Qt::Key_PageDown);
    dialog->setText(IDC_BEATS, "5");
    dialog->setChecked(CellId(1, 3), true);
    platform::Dialog& song = SongByKeys();
    ClickIn(song, IDC_SONG_ADD_ROW);
    Type(song, IDC_SONG_ROW_REPEATS, 4);
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "song.tamboro"));
    EXPECT_EQ(dialog->title(), "song.tamboro - Pattern 2 of 2 - Tamboro 3");

    // Makes the document differ from the file, so that opening it has something to put back.
    dialog->setChecked(CellId(1, 3), false);
    EXPECT_EQ(dialog->title(), "*song.tamboro - Pattern 2 of 2 - Tamboro 3") << "the * comes first";
    ASSERT_TRUE(OpenPatternFile(*dialog, folder / "song.tamboro"));
    EXPECT_EQ(dialog->title(), "song.tamboro - Pattern 1 of 2 - Tamboro 3");
    // Nothing in this test clicks the play box; it is on once a file with a song row has been
    // opened.
    EXPECT_TRUE(SessionOf(*dialog).document().playSong);
    // The Song window stayed open across the load and has to show the new document.
    EXPECT_TRUE(song.isChecked(IDC_SONG_PLAY));
    EXPECT_EQ(SessionOf(*dialog).document().beat.song, (std::vector<SongEntry>{{.pattern = 1, .repeats = 4}}));
    Keys(Qt::Key_PageDown);
    EXPECT_EQ(dialog->text(IDC_BEATS), "5");
    EXPECT_TRUE(Checked(1, 3));
    EXPECT_EQ(dialog->title(), "song.tamboro - Pattern 2 of 2 - Tamboro 3") << "choosing is not an edit";
}

} // namespace
