// A MIDI file opened in the real window, by Ctrl+O and by a drop: the beat it makes, shown as a beat
// no file holds yet, what it left out said once, and a file refused whole.
#include "MainWindowFixture.h"

#include "ui/MainWindowState.h"

#include "../MidiFixtures.h"
#include "../TempFolder.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

namespace {

class MidiWindow : public MainWindow {
protected:
    // Outlives TearDown, which closes the window, so the files stay in place as long as the window
    // may use them.
    TempFolder folder;

    void SetUp() override
    {
        WRITE_MIDI_FIXTURES_OR_SKIP(folder.path);
        MainWindow::SetUp();
    }

    // Refers to the window's live document, so a test that compares before and after must take a
    // copy.
    const BeatDocument& Document() { return SessionOf(*dialog).document(); }

    // Sends the two events a drag ends with, the enter first because a widget accepts a drag
    // there. sendEvent delivers at once, so when this returns the window has handled the drop. The
    // events only point to `data`, which must live until both are delivered.
    void Drop(const std::string& file)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
        // A control's geometry is in its parent's coordinates, which suits events sent to the
        // dialog itself.
        const QPoint at = dialog->control(IDC_CELL_FIRST)->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &drop);
    }
};

TEST_F(MidiWindow, CtrlOOpensAMidiFileAsABeatWithoutANameAndSaysOnceWhatItLeftOut)
{
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QStringList types;
    // Set up before the keys are sent: the file dialog runs inside the key press, and `types` is
    // read as soon as that returns.
    WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
        if (auto* list = fileDialog->findChild<QComboBox*>("fileTypeCombo"))
            for (int i = 0; i < list->count(); ++i)
                types << list->itemText(i);
        if (auto* name = fileDialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(folder / "rolls.mid"));
        // accept() is protected in QFileDialog, so it is called by name as a slot.
        QMetaObject::invokeMethod(fileDialog, "accept", Qt::DirectConnection);
    });
    QTest::keyClick(dialog.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(types, (QStringList{"Tamboro Patterns", "MIDI Files"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Open MIDI File");
    EXPECT_EQ(boxes[0].text, "rolls.mid is open, but not all of it:\n"
                             "1 note was left out: it fell on a step that a note of its number already held.");
    EXPECT_EQ(dialog->title(), "Tamboro 3") << "no file holds the beat yet";
    EXPECT_EQ(dialog->text(IDC_FILE1), "kick.wav");
    EXPECT_EQ(dialog->text(IDC_FILE3), "c_hihat.wav");
    EXPECT_TRUE(dialog->isChecked(CellId(2, 8)));
    // With no file remembered, Save below has none to write to and must ask.
    EXPECT_FALSE(dialog->procedureState<MainWindowState>().patternFile.has_value());

    // Save asks for a name, as for a new beat.
    bool asked = false;
    WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
        asked = true;
        // Turning the dialog down ends it without a name, so the test leaves no file behind.
        fileDialog->reject();
    });
    // The file dialog took the activation, so the window needs it back before the next shortcut.
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QTest::keyClick(dialog.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(asked);
}

TEST_F(MidiWindow, ADroppedMidiFileOpensItsSongAndOneThatCannotBeImportedChangesNothing)
{
    Drop(folder / "bars.mid");
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_EQ(dialog->text(IDC_BPM), "100");
    EXPECT_EQ(dialog->title(), "Pattern 1 of 2 - Tamboro 3");
    EXPECT_EQ(Document().beat.song, (std::vector<SongEntry>{{0, 2}, {1, 1}, {0, 2}}));
    EXPECT_TRUE(Document().playSong);

    // A copy, since a reference would follow any change and the comparison below would always
    // hold.
    const BeatDocument before = Document();
    Drop(folder / "smpte.mid");
    // The first drop left the list empty, so this one box belongs to the refused file.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Open MIDI File");
    EXPECT_EQ(boxes[0].text, "Cannot open " + (folder / "smpte.mid") + ":\nits timing is in SMPTE frames, which Tamboro cannot import");
    EXPECT_EQ(Document(), before);
    EXPECT_EQ(dialog->title(), "Pattern 1 of 2 - Tamboro 3");
}

} // namespace
