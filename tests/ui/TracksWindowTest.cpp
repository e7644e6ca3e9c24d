// The main window with one to 32 tracks, on the real widgets: rows come and go with the document (Add
// Track, a row's own menu, undo, a document opened), below the grid the controls move down and stay in
// view once the rows scroll, Tab walks the rows in order, a track's steps past its length are greyed,
// the playhead marks each row's own step, and Alt+0 hears track 10.
#include "MainWindowFixture.h"

#include "../TempFolder.h"

#include "audio/AudioEngine.h"
#include "ui/MainWindowState.h"
#include "ui/WindowPattern.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>

#include <sndfile.h>

namespace {

// The template's own controls, which with four tracks are where they have always been.
std::vector<int> TemplateIds()
{
    std::vector<int> ids;
    for (const platform::ControlTemplate& control : MainDialogTemplate().controls) {
        if (control.id != -1)
            ids.push_back(control.id);
    }
    return ids;
}

// The controls below the grid.
constexpr int kBottomControls[] = {IDC_EXIT, IDC_BPM, IDC_START, IDC_STOP, IDC_BEATS, IDC_ABOUT, IDC_RESOLUTION, IDC_HELP};

class TracksWindow : public MainWindow {
protected:
    TempFolder folder;

    BeatSession& Session() { return SessionOf(*dialog); }
    int Tracks() { return TrackCount(Session().document().beat); }

    void PressKeys(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        QTest::keyClick(dialog.get(), key, modifiers);
    }

    void AddTracks(int count)
    {
        for (int i = 0; i < count; ++i)
            PressKeys(Qt::Key_T, Qt::ControlModifier);
    }

    // Opens control `id`'s own menu, as a right-click does, and triggers its entry `text`; false when the
    // menu has no such entry.
    bool FromRowMenu(int id, const QString& text)
    {
        bool found = false;
        WhenShown<QMenu>([&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (action->text() == text && action->isEnabled()) {
                    found = true;
                    action->trigger();
                }
            }
            menu->close();
        });
        QWidget* control = dialog->control(id);
        const QPoint at(2, 2);
        if (qobject_cast<QLineEdit*>(control) != nullptr) {
            Q_EMIT control->customContextMenuRequested(at);
        } else {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, control->mapToGlobal(at));
            QApplication::sendEvent(control, &event);
        }
        return found;
    }

    struct Answer {
        QString text;
        bool ok = true;
    };
    // Answers the track prompts titled `title`, one after the other as they show, each with its text and
    // OK (or Cancel). A prompt of another title fails the test and is cancelled after a few seconds,
    // rather than left to wait for ever.
    void AnswerPrompts(const std::string& title, std::vector<Answer> answers,
                       std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10))
    {
        QTimer::singleShot(5, dialog.get(), [this, title, answers, giveUp] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* prompt = dynamic_cast<platform::Dialog*>(widget);
                if (prompt != nullptr && prompt->isVisible() && prompt->title() == title) {
                    auto* box = qobject_cast<QLineEdit*>(prompt->control(IDC_PROMPT_TEXT));
                    box->selectAll();
                    if (answers.front().text.isEmpty())
                        QTest::keyClick(box, Qt::Key_Delete);
                    else
                        QTest::keyClicks(box, answers.front().text);
                    prompt->sendCommand(answers.front().ok ? IDOK : IDCANCEL); // hides it
                    if (answers.size() > 1)
                        AnswerPrompts(title, {answers.begin() + 1, answers.end()});
                    return;
                }
            }
            if (std::chrono::steady_clock::now() < giveUp) {
                AnswerPrompts(title, answers, giveUp);
                return;
            }
            ADD_FAILURE() << "no prompt titled \"" << title << "\" came";
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* prompt = dynamic_cast<platform::Dialog*>(widget);
                if (prompt != nullptr && prompt != dialog.get() && prompt->isVisible())
                    prompt->sendCommand(IDCANCEL);
            }
        });
    }

    std::vector<QRect> Layout()
    {
        std::vector<QRect> rects{dialog->rect()};
        for (const int id : TemplateIds())
            rects.push_back(dialog->controlArea(id));
        return rects;
    }

    std::string WriteSound(const std::string& name)
    {
        const std::string path = folder / name;
        SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<short> samples(480, 1000);
        sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(file);
        return path;
    }

    void UseOfflineAudio()
    {
        std::string reason;
        ASSERT_EQ(audio::AudioEngine::Create(engine->audio, reason), audio::kAudioOk) << reason;
        ASSERT_EQ(engine->audio->createOfflineMasteringVoice(engine->masterVoice, 48000, 2), audio::kAudioOk);
    }
};

// With four tracks every control of the template is where the template puts it, in a window of the
// template's size; a track added and undone leaves it so, to the pixel.
TEST_F(TracksWindow, FourTracksAreTheTemplateToThePixelAndAnAddUndoneLeavesItSo)
{
    EXPECT_EQ(dialog->size(), dialog->toPixels(MainDialogTemplate().rect).size());
    for (const platform::ControlTemplate& control : MainDialogTemplate().controls) {
        if (control.id == -1)
            continue;
        const QRect expected = dialog->toPixels(control.rect);
        const QRect shown = dialog->controlArea(control.id);
        EXPECT_EQ(shown.topLeft(), expected.topLeft()) << control.id;
        if (control.kind != platform::ControlClass::ComboBox && control.kind != platform::ControlClass::Static) {
            EXPECT_EQ(shown.size(), expected.size()) << control.id;
        }
    }
    const std::vector<QRect> four = Layout();
    AddTracks(1);
    ASSERT_EQ(Tracks(), 5);
    EXPECT_NE(Layout(), four) << "the controls below the grid moved down";
    Session().undo();
    EXPECT_EQ(Tracks(), 4);
    EXPECT_EQ(dialog->control(FileBoxId(5)), nullptr) << "the row went with the track";
    EXPECT_EQ(Layout(), four);
}

// Ctrl+T adds a row below track 4 in its layout: a file box, Browse and sixteen cells the same distance
// apart, named for screen readers as the first four are; the controls below the grid move down by one row.
TEST_F(TracksWindow, AnAddedTrackHasARowInTrackFoursLayout)
{
    const QRect bpm = dialog->controlArea(IDC_BPM);
    AddTracks(1);
    ASSERT_EQ(Tracks(), 5);
    // One row's pitch, within the pixel that rounding dialog units to pixels may give or take.
    const int pitch = dialog->controlArea(CellId(5, 0)).top() - dialog->controlArea(CellId(4, 0)).top();
    EXPECT_GT(pitch, 2 * dialog->controlArea(FileBoxId(4)).height());
    EXPECT_NEAR(dialog->controlArea(FileBoxId(5)).top() - dialog->controlArea(FileBoxId(4)).top(), pitch, 1);
    EXPECT_EQ(dialog->controlArea(BrowseButtonId(5)).left(), dialog->controlArea(BrowseButtonId(4)).left());
    EXPECT_EQ(dialog->controlArea(FileBoxId(5)).size(), dialog->controlArea(FileBoxId(4)).size());
    EXPECT_NEAR(dialog->controlArea(IDC_BPM).top(), bpm.top() + pitch, 1);
    for (int step = 0; step < kStepsPerRow; ++step) {
        EXPECT_EQ(dialog->controlArea(CellId(5, step)).left(), dialog->controlArea(CellId(4, step)).left()) << step;
        EXPECT_EQ(dialog->control(CellId(5, step))->accessibleName().toStdString(), "Track 5, step " + std::to_string(step + 1));
    }
    EXPECT_EQ(dialog->control(FileBoxId(5))->accessibleName(), "Track 5 file");
    EXPECT_EQ(dialog->text(FileBoxId(5)), "") << "a new track has no sound";
    EXPECT_EQ(dialog->focusedControl(), FileBoxId(5)) << "ready for its sound's name";
    EXPECT_EQ(Session().undoText(), "Undo Add track");
}

// "Remove Track" on a row's menu takes the track with its steps, step values and mix; the rows below move
// up into its place. One undo brings every one of them back.
TEST_F(TracksWindow, RemoveTrackFromItsRowsMenuAndUndoBringsEverythingBack)
{
    AddTracks(1);
    dialog->setText(FileBoxId(5), "/sounds/ride.wav");
    dialog->setChecked(CellId(5, 9), true);
    dialog->setText(IDC_FILE2, "/sounds/snare.wav");
    dialog->setChecked(CellId(2, 3), true);
    Session().edit("Step change", -1, [](BeatDocument& document) { SetStepValues(document, 2, 3, {.velocity = 40}); }, kStepChanged);
    Session().edit("Mix change", -1, [](BeatDocument& document) { SetTrackMix(document, 2, {.levelDb = -6.0, .pan = 20}); },
                   kMixChanged);
    const Beat before = Session().document().beat;

    ASSERT_TRUE(FromRowMenu(CellId(2, 3), "Remove Track"));
    ASSERT_EQ(Tracks(), 4);
    EXPECT_EQ(dialog->text(IDC_FILE2), Session().document().beat.tracks[1].file) << "track 3 moved up";
    EXPECT_EQ(dialog->text(IDC_FILE4), "/sounds/ride.wav");
    EXPECT_TRUE(dialog->isChecked(CellId(4, 9)));
    EXPECT_FALSE(dialog->isChecked(CellId(2, 3)));
    EXPECT_EQ(dialog->control(FileBoxId(5)), nullptr);

    PressKeys(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(Tracks(), 5);
    EXPECT_TRUE(Session().document().beat == before) << "steps, values and mix back, in one undo";
    EXPECT_EQ(dialog->text(IDC_FILE2), "/sounds/snare.wav");
    EXPECT_TRUE(dialog->isChecked(CellId(2, 3)));
    EXPECT_EQ(dialog->text(FileBoxId(5)), "/sounds/ride.wav");
    EXPECT_TRUE(dialog->isChecked(CellId(5, 9)));

    // The file box's menu is its own edit menu with the row's commands after it.
    EXPECT_TRUE(FromRowMenu(FileBoxId(5), "Remove Track"));
    EXPECT_EQ(Tracks(), 4);
}

// The last track stays, and nothing is added or removed while a pattern plays (the sounds load at Start).
TEST_F(TracksWindow, TheLastTrackStaysAndTracksChangeOnlyWhileStopped)
{
    for (int track = 4; track >= 2; --track)
        ASSERT_TRUE(FromRowMenu(CellId(track, 0), "Remove Track"));
    ASSERT_EQ(Tracks(), 1);
    EXPECT_FALSE(FromRowMenu(CellId(1, 0), "Remove Track")) << "offered greyed";
    EXPECT_EQ(Tracks(), 1);
    EXPECT_FALSE(dialog->isControlShown(IDC_FILE2));
    EXPECT_LT(dialog->controlArea(IDC_BPM).top(), dialog->toPixels({.y = 127}).y()) << "the bottom closes up";

    engine->playing = true;
    AddTracks(1);
    EXPECT_EQ(Tracks(), 1);
    engine->playing = false;
    AddTracks(1);
    EXPECT_EQ(Tracks(), 2);
    EXPECT_TRUE(dialog->isControlShown(IDC_FILE2));
}

// Past eight tracks the rows scroll: the window stops growing, the controls below the grid stay whole in
// it, and the row that takes the focus is scrolled into view.
TEST_F(TracksWindow, TwelveTracksScrollAndTheBottomControlsStayInView)
{
    AddTracks(4);
    ASSERT_EQ(Tracks(), 8);
    const QSize eight = dialog->size();
    const QRect rowsAtEight = dialog->rowsArea();
    EXPECT_TRUE(rowsAtEight.contains(dialog->controlArea(CellId(8, 15)))) << "eight rows show whole";
    AddTracks(4);
    ASSERT_EQ(Tracks(), 12);
    EXPECT_EQ(dialog->size().height(), eight.height()) << "the window stops growing";
    EXPECT_EQ(dialog->rowsArea().height(), rowsAtEight.height()) << "the rows' area is capped";
    for (const int id : kBottomControls) {
        EXPECT_TRUE(dialog->rect().contains(dialog->controlArea(id))) << id;
        EXPECT_FALSE(dialog->rowsArea().intersects(dialog->controlArea(id))) << id;
    }
    EXPECT_TRUE(dialog->rowsArea().contains(dialog->controlArea(FileBoxId(12)))) << "the focused row shows";
    EXPECT_FALSE(dialog->rowsArea().contains(dialog->controlArea(IDC_FILE1))) << "the first row scrolled away";
    for (const int id : {CellId(12, 15), BrowseButtonId(12)})
        EXPECT_FALSE(dialog->controlArea(id).intersects(dialog->controlArea(IDC_BPM))) << id;

    dialog->control(IDC_FILE1)->setFocus();
    EXPECT_EQ(dialog->rowsScrolled(), 0);
    EXPECT_TRUE(dialog->rowsArea().contains(dialog->controlArea(IDC_FILE1)));
}

// Tab walks the rows in order: track 4's last cell, then track 5's file box, Browse and cells, then
// track 6's, then the tempo box.
TEST_F(TracksWindow, TabWalksRowAfterRow)
{
    AddTracks(2);
    ASSERT_EQ(Tracks(), 6);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    dialog->control(CellId(4, 15))->setFocus();
    std::vector<int> expected;
    for (int track = 5; track <= 6; ++track) {
        expected.push_back(FileBoxId(track));
        expected.push_back(BrowseButtonId(track));
        for (int step = 0; step < kStepsPerRow; ++step)
            expected.push_back(CellId(track, step));
    }
    expected.push_back(IDC_BPM);
    std::vector<int> visited;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(dialog->focusedControl());
    }
    EXPECT_EQ(visited, expected);
}

// A document of twelve tracks (as a file opened brings) rebuilds the rows, and one of four takes the
// later rows away again.
TEST_F(TracksWindow, ADocumentOpenedBringsItsRows)
{
    BeatDocument twelve = NewDocument();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(AddTrack(twelve));
    SetTrackFile(twelve, 12, "/sounds/crash.wav");
    SetCell(twelve, 12, 5, true);
    Session().replace(twelve);
    ASSERT_NE(dialog->control(FileBoxId(12)), nullptr);
    EXPECT_EQ(dialog->text(FileBoxId(12)), "/sounds/crash.wav");
    EXPECT_TRUE(dialog->isChecked(CellId(12, 5)));
    Session().replace(NewDocument());
    EXPECT_EQ(dialog->control(FileBoxId(5)), nullptr);
    EXPECT_EQ(dialog->size(), dialog->toPixels(MainDialogTemplate().rect).size());
}

// "Track length..." asks the length; the track's steps past it are greyed and still edit. A length that
// is no whole number from 1 to 16 is said, and asked again; Cancel changes nothing. A track that follows
// the pattern's length greys nothing, however short the pattern.
TEST_F(TracksWindow, StepsPastATracksLengthAreGreyedAndStillEdit)
{
    dialog->setText(IDC_BEATS, "8");
    for (int step = 0; step < kStepsPerRow; ++step)
        EXPECT_FALSE(dialog->controlMark(CellId(2, step)).greyed) << step;

    AnswerPrompts("Track 2 length", {{"17"}, {"3"}});
    ASSERT_TRUE(FromRowMenu(IDC_BROWSE2, "Track length..."));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "A track's length is a whole number of steps from 1 to 16.");
    EXPECT_EQ(TrackLength(ShownPattern(Session().document()), 2), 3);
    for (int step = 0; step < kStepsPerRow; ++step) {
        EXPECT_EQ(dialog->controlMark(CellId(2, step)).greyed, step >= 3) << step;
        EXPECT_FALSE(dialog->controlMark(CellId(1, step)).greyed) << step;
    }
    QTest::mouseClick(dialog->control(CellId(2, 10)), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(ShownPattern(Session().document()).tracks[1].steps[10]) << "a greyed step still edits";
    EXPECT_TRUE(dialog->controlMark(CellId(2, 10)).greyed);

    AnswerPrompts("Track 2 length", {{"5", false}});
    ASSERT_TRUE(FromRowMenu(CellId(2, 0), "Track length..."));
    EXPECT_EQ(TrackLength(ShownPattern(Session().document()), 2), 3) << "cancelled";

    PressKeys(Qt::Key_Z, Qt::ControlModifier); // the step
    PressKeys(Qt::Key_Z, Qt::ControlModifier); // the length
    EXPECT_FALSE(dialog->controlMark(CellId(2, 10)).greyed);
}

// "Rename..." names the track; an empty name gives it back its sound's.
TEST_F(TracksWindow, RenameFromTheRowsMenu)
{
    AnswerPrompts("Rename Track 3", {{"Shaker"}});
    ASSERT_TRUE(FromRowMenu(IDC_FILE3, "Rename..."));
    EXPECT_EQ(TrackName(Session().document().beat, 3), "Shaker");
    EXPECT_EQ(Session().undoText(), "Undo Track 3 name change");
    AnswerPrompts("Rename Track 3", {{""}});
    ASSERT_TRUE(FromRowMenu(CellId(3, 2), "Rename..."));
    EXPECT_NE(TrackName(Session().document().beat, 3), "Shaker");
}

// The playhead marks, in each row, the step that row plays: the pattern's place modulo its length.
TEST_F(TracksWindow, ThePlayheadMarksEachRowsOwnStep)
{
    Session().edit("Length", -1, [](BeatDocument& document) { SetTrackLength(document, 2, 3); }, kCellsChanged);
    const std::vector<int> expected{CellId(1, 7), CellId(2, 1), CellId(3, 7), CellId(4, 7)};
    EXPECT_EQ(PlayheadCells(Session().document(), 0, 7), expected);

    auto& playhead = *dialog->procedureState<MainWindowState>().playhead;
    engine->playing = true; // the playhead looks for steps
    playhead.post({.step = 7, .pattern = 0}, 0, engine->runs.load() + 1);
    playhead.watch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isHighlighted(); }, 5000));
    engine->playing = false;
    const QRegion marked = dialog->highlightedRegion();
    auto markedAbove = [&](int cell) {
        const QRect area = dialog->controlArea(cell);
        return marked.contains(QPoint(area.center().x(), area.top() - 1));
    };
    for (const int cell : expected)
        EXPECT_TRUE(markedAbove(cell)) << cell;
    EXPECT_FALSE(markedAbove(CellId(2, 7)));
}

// Alt+0 hears track 10 (its sound loads first, and a sound that cannot be loaded says so in loading's
// box); a track past the last has nothing to hear.
TEST_F(TracksWindow, AltZeroHearsTrackTen)
{
    PressKeys(Qt::Key_0, Qt::AltModifier);
    EXPECT_TRUE(boxes.empty()) << "no track 10 yet";
    AddTracks(6);
    ASSERT_EQ(Tracks(), 10);
    dialog->setText(FileBoxId(10), "/no/such/ride.wav");
    PressKeys(Qt::Key_0, Qt::AltModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Create Source Error");
    EXPECT_NE(boxes[0].text.find("/no/such/ride.wav"), std::string::npos) << boxes[0].text;
    PressKeys(Qt::Key_5, Qt::AltModifier);
    EXPECT_EQ(boxes.size(), 1u) << "track 5, given no sound, is silent";
}

// At Start a track from the fifth on whose box is empty is silent, without a word; one that names a file
// plays it.
TEST_F(TracksWindow, StartSaysNothingOfALaterTrackWithNoSound)
{
    UseOfflineAudio();
    for (int track = 1; track <= kTrackCount; ++track)
        dialog->setText(FileBoxId(track), WriteSound("track" + std::to_string(track) + ".wav"));
    AddTracks(2);
    dialog->setText(FileBoxId(5), WriteSound("track5.wav"));
    dialog->setChecked(CellId(6, 0), true);
    Click(IDC_START);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_TRUE(engine->playing.load());
    EXPECT_NE(engine->slots[4]->voice, nullptr);
    EXPECT_EQ(engine->slots[5]->voice, nullptr);
    EXPECT_FALSE(dialog->isControlEnabled(FileBoxId(6))) << "locked while playing, as the first four";
    Click(IDC_STOP);
    EXPECT_TRUE(dialog->isControlEnabled(FileBoxId(6)));

    // Track 2 removed, the tracks after it move up: their slots keep no sound of another track until
    // they load their own.
    ASSERT_TRUE(FromRowMenu(CellId(2, 0), "Remove Track"));
    EXPECT_NE(engine->slots[0]->voice, nullptr);
    for (const std::size_t slot : {1u, 2u, 3u, 4u})
        EXPECT_EQ(engine->slots[slot]->voice, nullptr) << slot;
    Click(IDC_START);
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(engine->slots[3]->voice, nullptr) << "track 5's sound, now track 4's, loads at Start";
    Click(IDC_STOP);
}

} // namespace
