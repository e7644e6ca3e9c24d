/*
 * Checks the two dialog templates as plain data, then the window built from them, driven by clicks
 * and keys. The template tests need no engine, and the layout test builds both dialogs with a
 * procedure that handles no message. The other tests use the MainWindow fixture, so each has a
 * fresh engine and window, and message boxes land in `boxes` unless a test asks for real ones.
 * Tests that depend on keyboard focus activate the window and wait for that before they send keys.
 * Two tests bring in a second thread, a worker that shows a box and the step clock.
 */
#include "MainWindowFixture.h"

#include <set>

#include "app/StepClockThread.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <future>

using namespace platform;

namespace {

struct ExpectedControl {
    int id;
    ControlClass kind;
    const char* text;
    DialogRect rect;
    std::uint32_t style; // beyond child and visible
};

constexpr std::uint32_t kButton = style::kTabStop;
constexpr std::uint32_t kEdit = style::kBorder | style::kTabStop | style::kEditAutoHorizontalScroll;
constexpr std::uint32_t kLabel = style::kGroup;

// The template is data other code relies on: every id names one control, and the 64 cells follow
// their rule, in the order Tab walks them.
TEST(MainTemplate, IdsAreUniqueAndTheCellsFollowTheirRule)
{
    const DialogTemplate& main = MainDialogTemplate();
    std::set<int> ids;
    std::vector<int> cells;
    for (const ControlTemplate& control : main.controls) {
        // Controls with id -1 may repeat, so they stay out of the uniqueness check.
        if (control.id == -1)
            continue;
        // `second` is false when the set already held the id, so a duplicate fails here and is
        // named.
        EXPECT_TRUE(ids.insert(control.id).second) << "id " << control.id << " twice";
        if (control.id >= IDC_CELL_FIRST && control.id <= IDC_CELL_LAST) {
            // The mask leaves only the button type bits, so a cell's other style bits do not
            // matter to this check.
            EXPECT_EQ(control.style & style::kButtonTypeMask, style::kAutoCheckBox) << control.id;
            cells.push_back(control.id);
        }
    }
    // Tracks count from 1 and steps from 0, so the list begins CellId(1, 0), CellId(1, 1). Both
    // vectors keep their order: a cell that is missing, or stands out of turn in the template,
    // fails even when its id is right.
    std::vector<int> byRule;
    for (int track = 1; track <= kTrackCount; ++track) {
        for (int step = 0; step < kStepsPerRow; ++step)
            byRule.push_back(CellId(track, step));
    }
    EXPECT_EQ(cells, byRule);
    for (const int id : {IDC_BPM, IDC_BEATS, IDC_RESOLUTION, IDC_START, IDC_STOP, IDC_EXIT, IDC_FILE1, IDC_BROWSE4})
        EXPECT_TRUE(ids.contains(id)) << id;
}

TEST(AboutTemplate, HoldsItsControls)
{
    const DialogTemplate& about = AboutDialogTemplate();
    EXPECT_EQ(about.id, IDD_ABOUT);
    EXPECT_EQ(about.style, 0x00C800C4u);
    EXPECT_EQ(about.rect, (DialogRect{22, 17, 145, 90}));
    EXPECT_EQ(about.caption, "About Tamboro");
    EXPECT_EQ(about.font.points, 9);
    // Stops the test on a wrong count, since the lines below index controls up to 6.
    ASSERT_EQ(about.controls.size(), 7u);
    EXPECT_EQ(about.controls[0].text, "Tamboro Version 3");
    EXPECT_EQ(about.controls[0].style, style::kChild | style::kVisible | kLabel | style::kStaticNoPrefix);
    EXPECT_EQ(about.controls[2].id, IDOK);
    EXPECT_EQ(about.controls[2].text, "OK");
    EXPECT_EQ(about.controls[2].rect, (DialogRect{49, 71, 42, 12}));
    EXPECT_EQ(about.controls[2].style,
              style::kChild | style::kVisible | style::kDefaultPushButton | style::kGroup | style::kTabStop);
    EXPECT_EQ(about.controls[6].text, "All included samples are royalty-free.");
    // Entry 2 is left empty because control 2 is the OK button, checked above. Keeping its place
    // lets one index serve both lists.
    const DialogRect statics[] = {{6, 5, 94, 8}, {6, 15, 87, 8}, {}, {6, 25, 60, 8}, {6, 35, 92, 8}, {6, 45, 119, 8}, {6, 55, 119, 8}};
    for (std::size_t i = 0; i < 7; ++i) {
        if (i == 2)
            continue;
        EXPECT_EQ(about.controls[i].id, IDC_STATIC);
        EXPECT_EQ(about.controls[i].rect, statics[i]);
        EXPECT_FALSE(about.controls[i].text.empty());
    }
}

// Our font's metrics differ from those the rectangles were drawn for by a pixel here and there: no
// label may lose a letter to that, nor grow over a neighbour.
TEST(DialogLayout, EveryLabelShowsItsWholeTextAndCoversNoControl)
{
    for (const DialogTemplate* dialogTemplate : {&MainDialogTemplate(), &AboutDialogTemplate()}) {
        // The procedure answers false to every message, so nothing beyond the template itself
        // fills the controls.
        const std::unique_ptr<Dialog> dialog(Dialog::CreateModeless(*dialogTemplate, [](Dialog&, DialogMessage, int) { return false; }));
        // Direct children only: their geometries are all in the dialog's coordinates and can be
        // compared, which is not so for widgets nested inside a control.
        const QList<QWidget*> widgets = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (const QLabel* label : dialog->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
            // contentsRect leaves out the label's frame and margins, so this compares the room the
            // text really has with the width it needs on one line.
            EXPECT_GE(label->contentsRect().width(), textWidth) << label->text().toStdString();
            for (const QWidget* other : widgets) {
                if (other != label && other->isVisible()) {
                    EXPECT_FALSE(label->geometry().intersects(other->geometry()))
                        << label->text().toStdString() << " covers " << other->metaObject()->className();
                }
            }
        }
    }
}

TEST_F(MainWindow, StartsWithTheDefaults)
{
    EXPECT_EQ(dialog->windowTitle(), "Tamboro 3");
    EXPECT_EQ(dialog->text(IDC_BPM), "120");
    EXPECT_EQ(dialog->text(IDC_BEATS), "16");
    EXPECT_EQ(dialog->text(IDC_FILE1), "kick.wav");
    EXPECT_EQ(dialog->text(IDC_FILE2), "snare.wav");
    EXPECT_EQ(dialog->text(IDC_FILE3), "c_hihat.wav");
    EXPECT_EQ(dialog->text(IDC_FILE4), "hihat.wav");

    auto* resolution = qobject_cast<QComboBox*>(dialog->control(IDC_RESOLUTION));
    ASSERT_NE(resolution, nullptr);
    QStringList items;
    for (int i = 0; i < resolution->count(); ++i)
        items << resolution->itemText(i);
    EXPECT_EQ(items, (QStringList{"1/32", "1/16", "1/8", "1/4"}));
    // Index 1 is 1/16, which makes four steps to a beat, the figure expected of the engine below.
    EXPECT_EQ(dialog->selectedListItem(IDC_RESOLUTION), 1);

    for (int id = IDC_CELL_FIRST; id <= IDC_CELL_LAST; ++id)
        EXPECT_EQ(dialog->isChecked(id), id == IDC_CELL_FIRST) << "cell " << id;
    EXPECT_FALSE(dialog->isControlEnabled(IDC_STOP));
    EXPECT_TRUE(dialog->isControlEnabled(IDC_START));
    EXPECT_EQ(engine->play.draft().stepsPerBeat, 4) << "the engine holds the window's 1/16 before any Start";
    // Index 3 is 1/4. Had the choice gone straight to the engine, the 4 would have changed.
    dialog->selectListItem(IDC_RESOLUTION, 3);
    EXPECT_EQ(engine->play.draft().stepsPerBeat, 4) << "the list is read only by Start";
}

TEST_F(MainWindow, ControlsCarryNamesForScreenReaders)
{
    // Spoken steps count from 1 while CellId counts from 0, so CellId(4, 15) is step 16. A cell
    // shows no text of its own, which leaves this name to tell one from another.
    EXPECT_EQ(dialog->control(CellId(1, 0))->accessibleName(), "Track 1, step 1");
    EXPECT_EQ(dialog->control(CellId(4, 15))->accessibleName(), "Track 4, step 16");
    EXPECT_EQ(dialog->control(IDC_BPM)->accessibleName(), "Beats/Minute:");
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog->control(CellId(2, 3)))->text().isEmpty());
}

TEST_F(MainWindow, TabWalksTheTemplateOrderSkippingLabelsAndDisabledControls)
{
    QApplication::setActiveWindow(dialog.get());
    // Without an active window QApplication::focusWidget() can be null, and the Tab presses below
    // are sent to it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    EXPECT_EQ(dialog->focusedControl(), IDC_EXIT) << "the first tab stop has the focus";

    // Exit has the focus already, so the walk starts at the stop after it and ends on Exit again,
    // one full round: 8 stops, 64 cells and 7 more make 79 presses. Stop is absent because it is
    // disabled until something plays.
    std::vector<int> expected{IDC_FILE1, IDC_BROWSE1, IDC_BROWSE2, IDC_BROWSE3, IDC_BROWSE4, IDC_FILE2, IDC_FILE3,
                              IDC_FILE4};
    for (int id = IDC_CELL_FIRST; id <= IDC_CELL_LAST; ++id)
        expected.push_back(id);
    expected.insert(expected.end(), {IDC_BPM, IDC_START, IDC_BEATS, IDC_ABOUT, IDC_RESOLUTION, IDC_HELP, IDC_EXIT});

    std::vector<int> visited;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The focus widget is looked up anew for each press, so every Tab goes on from where the
        // last one landed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(dialog->focusedControl());
    }
    EXPECT_EQ(visited, expected);
}

TEST_F(MainWindow, CloseBoxAndEscapeAskToLeave)
{
    for (const auto leave : {0, 1}) {
        // Cleared on each pass, or Escape would pass on the answer the close box left behind.
        engine->quit = false;
        if (leave == 0)
            dialog->close();
        else
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        EXPECT_TRUE(engine->quit.load());
        EXPECT_TRUE(dialog->isVisible()) << "only Exit takes the window down before the loop ends";
    }
}

// Return is how a form is finished: it must never take the beat away.
TEST_F(MainWindow, ReturnOutsideAPushButtonDoesNothing)
{
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    struct Case {
        int id;
        const char* typed; // replaces the box's text first, when given
    };
    // Number boxes, file boxes, a cell and the list are covered, since each kind of widget treats
    // Return in its own way. The cell and the list take no typing.
    const Case cases[] = {
        {IDC_BPM, "90"}, {IDC_BEATS, "12"}, {IDC_FILE1, "snare.wav"}, {IDC_FILE4, "my kit/hat.wav"},
        {CellId(2, 7), nullptr}, {IDC_RESOLUTION, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* control = dialog->control(c.id);
        control->setFocus();
        if (c.typed != nullptr) {
            // Selects the whole text, so that what is typed replaces it.
            QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(control, c.typed);
        }
        // Qt tells the main Return key from the keypad's Enter, so both are pressed.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(control, key);
        EXPECT_FALSE(engine->quit.load()) << "Return ended the program";
        EXPECT_TRUE(dialog->isVisible());
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(boxes.empty()) << "Return pressed a button: " << boxes.front().title;
        if (c.typed != nullptr) {
            EXPECT_EQ(dialog->text(c.id), c.typed);
        }
    }
    // The cell was clear at the start, and neither key may have toggled it.
    EXPECT_FALSE(dialog->isChecked(CellId(2, 7)));
}

TEST_F(MainWindow, ReturnPressesTheFocusedPushButton)
{
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    dialog->control(IDC_HELP)->setFocus();
    QTest::keyClick(dialog->control(IDC_HELP), Qt::Key_Return);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().title, "Tamboro Help");

    // The order matters: Stop is disabled until Start has run, and a disabled button takes neither
    // focus nor keys.
    for (const int button : {IDC_START, IDC_STOP}) {
        dialog->control(button)->setFocus();
        QTest::keyClick(dialog->control(button), Qt::Key_Return);
        EXPECT_EQ(engine->playing.load(), button == IDC_START);
    }
}

// A name copied from a terminal ends in a line break; a single-line box keeps what comes before it.
TEST_F(MainWindow, PastedLineBreakEndsWhatTheFileBoxTakes)
{
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    struct Case {
        const char* before;
        int cursor;
        const char* clipboard;
        const char* after;
    };
    // The clipboard goes in at the cursor and the text around it stays. In "sounds/.wav" position
    // 7 is just after the slash, so "kick\nrest" gives up "kick" and the box reads
    // "sounds/kick.wav". A lone "\n" has nothing before its break, so "kick.wav" stays as it was.
    const Case cases[] = {
        {"", 0, "kick.wav\n", "kick.wav"},
        {"", 0, "kick.wav\r\n", "kick.wav"},
        {"", 0, "first.wav\nsecond.wav", "first.wav"},
        {"sounds/.wav", 7, "kick\nrest", "sounds/kick.wav"},
        {"kick.wav", 8, "\n", "kick.wav"},
        {"", 0, "no break.wav", "no break.wav"},
    };
    auto* edit = qobject_cast<QLineEdit*>(dialog->control(IDC_FILE2));
    ASSERT_NE(edit, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clipboard);
        dialog->setText(IDC_FILE2, c.before);
        edit->setFocus();
        edit->setCursorPosition(c.cursor);
        QGuiApplication::clipboard()->setText(c.clipboard);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(dialog->text(IDC_FILE2), c.after);
    }
}

// A worker's box must be shown while the UI thread sits in another box's own loop.
TEST_F(MainWindow, AWorkersBoxIsShownWhileABoxIsOpen)
{
    // The fixture's recorded boxes return at once and run no event loop, which is the very thing
    // under test here.
    UseRealBoxes();
    for (const bool about : {false, true}) {
        SCOPED_TRACE(about ? "About box" : "message box");
        std::atomic<bool> answered = false;
        std::future<void> worker;
        // Fires only when events are next handled, which is inside the loop of the box opened
        // below. The worker therefore starts with that box already open.
        QTimer::singleShot(0, [&] {
            worker = std::async(std::launch::async, [&] {
                ShowMessageBox(nullptr, "from a worker", "Worker");
                // Set only after ShowMessageBox has returned, so it means the worker's box was
                // shown and closed again.
                answered = true;
            });
        });
        QTimer watchdog;
        // Runs inside the open box's loop. It accepts the worker's box, known by its title, and
        // only when that has been answered closes the first one.
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            if (answered) {
                // Stopped first, so that a single search for the remaining box is started.
                watchdog.stop();
                DismissNextBox(dialog.get());
                return;
            }
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->isVisible() && box->windowTitle() == "Worker")
                    box->accept();
            }
        });
        watchdog.start(5);
        // Tied to the watchdog, so it goes when this pass ends and cannot close a box of the next.
        QTimer::singleShot(5000, &watchdog, [&] { DismissNextBox(dialog.get()); }); // never hang the suite
        if (about)
            Dialog::RunModal(AboutDialogTemplate(), dialog.get(), AboutDlgProc);
        else
            ShowMessageBox(dialog.get(), "text", "title");
        EXPECT_TRUE(answered.load()) << "the box closed before the worker's box was shown";
        // A box still pending needs this thread's events to finish.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, 5000));
        // Waits for the worker's function to end and rethrows whatever it threw.
        worker.get();
    }
}

TEST_F(MainWindow, AboutBoxIsModalToTheWindowAndClosesWithOkOrEscape)
{
    for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
        bool mainBlocked = false;
        QObject iteration; // its timers go with it
        // RunModal returns only when the box has closed, so the key must come from a timer that
        // fires in its loop.
        QTimer::singleShot(10, &iteration, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            mainBlocked = modal != nullptr && modal != dialog.get();
            if (modal != nullptr)
                QTest::keyClick(modal, static_cast<Qt::Key>(key));
        });
        // A fallback that presses OK, so a box that ignores Escape ends with IDOK and fails the
        // result check instead of hanging.
        QTimer::singleShot(5000, &iteration, [&] { DismissNextBox(dialog.get()); });
        const int result = Dialog::RunModal(AboutDialogTemplate(), dialog.get(), AboutDlgProc);
        EXPECT_TRUE(mainBlocked);
        EXPECT_EQ(result, key == Qt::Key_Escape ? IDCANCEL : IDOK);
    }
}

// Ending the program while the clock waits for a cell's answer must neither hang nor crash.
// The clock never waits for the window: it steps while the UI thread is busy, and ends at once on quit
// even while it fires at every check.
TEST_F(MainWindow, EndsCleanlyWhileTheClockFiresAtEveryCheck)
{
    engine->play.edit([&](PlaySnapshot& play) { play.beatsPerMinute = -1; }); // every check fires a step
    engine->play.edit([&](PlaySnapshot& play) {
        play.stepsPerBeat = 4;
        play.length = 999'999'999; // the position only grows
    });
    // The tempo, the length and this flag are set before the clock exists, so its first check
    // already finds a step due.
    engine->playing = true;
    auto clock = std::make_unique<StepClockThread>();
    // The UI thread is busy, as in a long handler: the clock steps on regardless.
    ASSERT_TRUE(WaitWithoutEvents([&] { return engine->stepPosition.load() > 100; }));
    engine->quit = true;
    const auto before = std::chrono::steady_clock::now();
    // Destroying the clock is what gets timed. It also has to be gone before TearDown frees the
    // engine.
    clock.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

} // namespace
