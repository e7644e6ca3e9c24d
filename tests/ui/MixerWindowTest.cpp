// The Mixer window on the real widgets: opened by its keys and the menu, driven by keys and the mouse,
// played at once, and kept with the pattern.
#include "MainWindowFixture.h"

#include "ui/MainWindowState.h"
#include "sequencer/PatternFile.h"
#include "ui/MainWindowState.h"
#include "ui/MixerWindow.h"
#include "ui/PatternCommands.h"

#include "../FileContents.h"
#include "../TempFolder.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSlider>

#include <cmath>

namespace {

namespace fs = std::filesystem;

// Drives the mixer dialog through real key presses and mouse clicks, then checks each change in up
// to four places: the widget's own text, the session's document, the draft the engine plays from,
// and the saved file. A test first opens the mixer from the main window and then works through the
// returned reference, which stays good while the dialog is hidden and shown again. Tracks are
// numbered from 1 in control ids and helper arguments, but from 0 in the document and engine
// arrays. Keyboard input needs the receiving window to be active, so tests that go back and forth
// between the two windows activate the right one first.
class MixerWindow : public MainWindow {
protected:
    TempFolder folder;

    // Gives a borrowed pointer that is null until the mixer has been opened for the first time.
    // The main window's state keeps ownership, so callers must not delete it.
    platform::Dialog* Mixer() const
    {
        const auto& mixer = dialog->procedureState<MainWindowState>().mixer;
        return mixer ? mixer.get() : nullptr;
    }
    platform::Dialog& OpenedByKeys()
    {
        // The shortcut belongs to the main window, so that window has to be active before Ctrl+M
        // is sent.
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        QTest::keyClick(dialog.get(), Qt::Key_M, Qt::ControlModifier);
        if (Mixer() == nullptr)
            throw std::runtime_error("Ctrl+M opened no Mixer");
        // The method returns a reference, so a failed open has to end in the exception above:
        // GoogleTest's fatal assertions work only in functions returning void.
        return *Mixer();
    }
    std::pair<float, float> Gains(int track) const
    {
        // Left gain comes first and right gain second. Track 1 is slot 0, so passing 0 would wrap
        // to a huge index.
        const SampleSlot& slot = *engine->slots[static_cast<std::size_t>(track - 1)];
        return {slot.leftGain, slot.rightGain};
    }
    // Focuses the control and then sends it one key. It does not activate the window, so tests
    // that send Ctrl+Z or Ctrl+Y this way activate the mixer beforehand.
    void Key(platform::Dialog& mixer, int id, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mixer.control(id)->setFocus();
        QTest::keyClick(mixer.control(id), key, modifiers);
    }
    // Erases what box `id` holds and types `text`, then finishes it with `finish` (none: left unfinished).
    void Type(platform::Dialog& mixer, int id, const std::string& text, Qt::Key finish = Qt::Key_Return)
    {
        mixer.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&mixer));
        mixer.control(id)->setFocus();
        // Selecting everything and deleting it makes the typed text replace the old value; without
        // this, "40" typed into a box holding 38 would be mixed with the old digits.
        QTest::keyClick(mixer.control(id), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(mixer.control(id), Qt::Key_Backspace);
        QTest::keyClicks(mixer.control(id), QString::fromStdString(text));
        // Qt::Key_unknown serves as the marker for "no finishing key", which lets a test look at
        // the engine while the number is still being typed.
        if (finish != Qt::Key_unknown)
            QTest::keyClick(mixer.control(id), finish);
    }
    // Reads the draft the engine plays from, not the document, so a match shows that the edit got
    // past the window and the session.
    int EngineNote(int track) const { return engine->play.draft().midiNotes[static_cast<std::size_t>(track - 1)]; }
    // The beat with `count` tracks, the later ones without a sound and track 10 named "ride".
    void WithTracks(int count)
    {
        // Adding the tracks and naming one happen inside a single session edit. From the usual
        // four tracks, a count of 12 runs the loop eight times. The rename addresses track 10, so
        // callers ask for at least ten.
        SessionOf(*dialog).edit("Add tracks", -1, [&](BeatDocument& document) {
            while (TrackCount(document.beat) < count)
                AddTrack(document);
            RenameTrack(document, 10, "ride");
        }, kEverythingChanged);
    }
};

TEST_F(MixerWindow, OpensByItsKeysAndTheMenuAndEscHidesIt)
{
    platform::Dialog& mixer = OpenedByKeys();
    EXPECT_TRUE(mixer.isVisible());
    EXPECT_EQ(mixer.title(), "Mixer - Tamboro 3");
    EXPECT_FALSE(mixer.isModal());
    EXPECT_TRUE(dialog->isEnabled()) << "the main window stays usable beside it";
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 1)), "1: kick");
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 3)), "3: c_hihat");
    // The label drops both the folder and the extension, so "/sounds/clap.flac" on track 2 reads
    // "2: clap".
    dialog->setText(IDC_FILE2, "/sounds/clap.flac");
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 2)), "2: clap") << "the name follows the file box";

    mixer.setSliderPosition(IDC_SWING, 600); // a setting the window must keep while hidden
    QTest::keyClick(&mixer, Qt::Key_Escape);
    EXPECT_FALSE(mixer.isVisible());
    EXPECT_TRUE(dialog->isVisible());

    // The handler has to be in place before the event below is sent, because that event is what
    // brings the menu up.
    WhenShown<QMenu>([](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->text() == "Mixer...")
                action->trigger();
        }
        menu->close();
    });
    // A point 3 pixels in from the bottom right corner lies on the window's background, clear of
    // the controls.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(dialog->width() - 3, dialog->height() - 3),
                            dialog->mapToGlobal(QPoint(dialog->width() - 3, dialog->height() - 3)));
    QApplication::sendEvent(dialog.get(), &event);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mixer.isVisible(); }, 3000)) << "the menu did not open it";
    // Comparing addresses shows that the hidden dialog was shown again, not replaced by a new one;
    // the `mixer` reference held by this test depends on that.
    EXPECT_EQ(Mixer(), &mixer) << "one Mixer, opened again";
    // The slider counts tenths of a percent, so position 600 reads as 60.0 %.
    EXPECT_EQ(mixer.sliderPosition(IDC_SWING), 600);
    EXPECT_EQ(mixer.text(IDC_SWING_TEXT), "60.0 %");

    Click(IDC_EXIT);
    EXPECT_FALSE(mixer.isVisible()) << "Exit ends the program with the Mixer open: no window may stay";
    EXPECT_FALSE(dialog->isVisible());
}

// Tab walks every control in order, each with a name a screen reader says.
TEST_F(MixerWindow, EveryControlIsNamedAndTabReachesItInOrder)
{
    platform::Dialog& mixer = OpenedByKeys();
    std::vector<std::string> expected;
    for (int track = 1; track <= kTrackCount; ++track) {
        // Nine controls per track, listed in the order Tab should visit them; the vector's order
        // is itself what the test checks.
        for (const char* what : {"level", "pan", "mute", "solo", "MIDI note", "choke group", "tune in cents", "start in milliseconds",
                                 "end in milliseconds, 0 for the sound's end"})
            expected.push_back("Track " + std::to_string(track) + " " + what);
    }
    expected.push_back("Swing");
    for (int step = 1; step <= kStepsPerRow; ++step)
        expected.push_back("Accent, step " + std::to_string(step));
    expected.push_back("Accent amount");
    expected.push_back("Send MIDI clock");

    mixer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mixer));
    EXPECT_EQ(QApplication::focusWidget(), mixer.control(MixerId(IDC_LEVEL1, 1))) << "it opens on its first control";
    std::vector<std::string> reached;
    // The name is read before Tab is pressed, so the first entry is the control that had the focus
    // on opening, and the last Tab's destination is not recorded.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        reached.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName().toStdString() : "");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(reached, expected);
}

// A choke group typed in the Mixer plays at once and is kept in the file.
TEST_F(MixerWindow, AChokeGroupTypedPlaysAtOnce)
{
    platform::Dialog& mixer = OpenedByKeys();
    Type(mixer, MixerId(IDC_CHOKE1, 3), "1");
    Type(mixer, MixerId(IDC_CHOKE1, 4), "1");
    EXPECT_EQ(SessionOf(*dialog).document().beat.tracks[2].mix.choke, 1);
    // The draft holds kMaxTracks entries, and those not listed here are zero-initialized, so the
    // comparison also requires every track past the fourth to have no group.
    EXPECT_EQ(engine->play.draft().chokeGroups, (std::array<std::uint8_t, kMaxTracks>{0, 0, 1, 1}));
    Type(mixer, MixerId(IDC_CHOKE1, 4), "17");
    // The refused 17 leaves the 1 typed earlier in place, and that 1 is what the file read back
    // below must contain.
    EXPECT_EQ(mixer.spinBoxValue(MixerId(IDC_CHOKE1, 4)), 1) << "a group past 16 gives way to the last good one";
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "choke.tamboro"));
    const auto read = ReadPattern(folder / "choke.tamboro");
    // ReadPattern returns either a beat or an error text. The streamed std::get runs only if the
    // assertion fails, which is when the variant holds the string.
    ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<Beat>(read).tracks[3].mix.choke, 1);
}

// The arrow keys and Page Up/Down move the sliders, the mouse checks the boxes, and the engine plays
// each change at once.
TEST_F(MixerWindow, KeysAndTheMouseSetTheMixAndTheEngineFollows)
{
    platform::Dialog& mixer = OpenedByKeys();
    EXPECT_EQ(mixer.text(MixerId(IDC_LEVEL_TEXT1, 1)), "0.0 dB");
    EXPECT_EQ(Gains(1), (std::pair{1.0f, 1.0f}));

    // One arrow press moves the level by 0.5 dB, and a gain is 10^(dB/20), so -0.5 dB gives about
    // 0.944 on both sides at centre pan.
    Key(mixer, MixerId(IDC_LEVEL1, 1), Qt::Key_Left);
    EXPECT_EQ(mixer.text(MixerId(IDC_LEVEL_TEXT1, 1)), "-0.5 dB");
    EXPECT_FLOAT_EQ(Gains(1).first, std::pow(10.0f, -0.5f / 20));
    // A page is ten steps, or 5 dB: -0.5 + 5 = +4.5 dB.
    Key(mixer, MixerId(IDC_LEVEL1, 1), Qt::Key_PageUp);
    EXPECT_EQ(mixer.text(MixerId(IDC_LEVEL_TEXT1, 1)), "+4.5 dB");
    Key(mixer, MixerId(IDC_LEVEL1, 1), Qt::Key_End);
    EXPECT_EQ(mixer.text(MixerId(IDC_LEVEL_TEXT1, 1)), "+6.0 dB");
    // The lowest position is a true "off" with a gain of exactly 0, not a very quiet level. One
    // step up from it is -60.0 dB, as the Right key shows next.
    Key(mixer, MixerId(IDC_LEVEL1, 1), Qt::Key_Home);
    EXPECT_EQ(mixer.text(MixerId(IDC_LEVEL_TEXT1, 1)), "off");
    EXPECT_EQ(Gains(1), (std::pair{0.0f, 0.0f}));
    Key(mixer, MixerId(IDC_LEVEL1, 1), Qt::Key_Right);
    EXPECT_EQ(mixer.text(MixerId(IDC_LEVEL_TEXT1, 1)), "-60.0 dB");

    Key(mixer, MixerId(IDC_PAN1, 2), Qt::Key_Home);
    EXPECT_EQ(mixer.text(MixerId(IDC_PAN_TEXT1, 2)), "L100");
    // Panning keeps the total power constant: centre gives 1 and 1, hard left gives √2 and 0, and
    // the squares add up to 2 in both cases.
    EXPECT_FLOAT_EQ(Gains(2).first, std::numbers::sqrt2_v<float>);
    EXPECT_FLOAT_EQ(Gains(2).second, 0.0f);

    QTest::mouseClick(mixer.control(MixerId(IDC_SOLO1, 3)), Qt::LeftButton);
    // Track 2 is still panned hard left, so without the solo its gains would be √2 and 0; the zero
    // on the left comes from the solo alone.
    EXPECT_EQ(Gains(2), (std::pair{0.0f, 0.0f})) << "track 3 soloed silences track 2";
    EXPECT_EQ(Gains(3), (std::pair{1.0f, 1.0f}));
    QTest::mouseClick(mixer.control(MixerId(IDC_MUTE1, 3)), Qt::LeftButton);
    EXPECT_EQ(Gains(3), (std::pair{0.0f, 0.0f})) << "mute wins over solo";

    Key(mixer, IDC_SWING, Qt::Key_End);
    EXPECT_EQ(mixer.text(IDC_SWING_TEXT), "75.0 %");
    EXPECT_DOUBLE_EQ(engine->play.draft().swing, 75);
    QTest::mouseClick(mixer.control(IDC_ACCENT_FIRST + 4), Qt::LeftButton);
    // Accents are a bit mask with step 0 in the lowest bit, so the fifth accent box sets bit 4,
    // the value 16.
    EXPECT_EQ(engine->play.draft().accents, 1u << 4);
    Key(mixer, IDC_ACCENT_AMOUNT, Qt::Key_PageDown);
    EXPECT_EQ(mixer.text(IDC_ACCENT_AMOUNT_TEXT), "+5.0 dB");
    // The amount reaches the engine as a linear gain: +5 dB is 10^(5/20), about 1.78.
    EXPECT_FLOAT_EQ(engine->play.draft().accentGain, std::pow(10.0f, 5.0f / 20));
}

// A note is typed or stepped by the keys and the clock box is clicked; the engine takes each at once,
// but a number only once it is finished.
TEST_F(MixerWindow, NotesAndTheClockAreSetByKeysAndTheMouseAndTheEngineFollows)
{
    platform::Dialog& mixer = OpenedByKeys();
    for (int track = 1; track <= kTrackCount; ++track)
        EXPECT_EQ(mixer.spinBoxValue(MixerId(IDC_MIDI_NOTE1, track)), kDefaultMidiNotes[track - 1]);
    EXPECT_TRUE(mixer.isChecked(IDC_MIDI_CLOCK));

    Type(mixer, MixerId(IDC_MIDI_NOTE1, 2), "40", Qt::Key_unknown);
    // 38 is the default note of track 2. It stays in the draft until Return finishes the entry
    // below.
    EXPECT_EQ(EngineNote(2), 38) << "a number still being typed is not played";
    QTest::keyClick(mixer.control(MixerId(IDC_MIDI_NOTE1, 2)), Qt::Key_Return);
    EXPECT_EQ(EngineNote(2), 40);
    Type(mixer, MixerId(IDC_MIDI_NOTE1, 3), "0", Qt::Key_Tab);
    EXPECT_EQ(EngineNote(3), 0);
    Type(mixer, MixerId(IDC_MIDI_NOTE1, 4), "127");
    EXPECT_EQ(EngineNote(4), 127);

    // Track 1 starts at 36, so Up gives 37 and Page Up, worth ten notes, gives 47.
    Key(mixer, MixerId(IDC_MIDI_NOTE1, 1), Qt::Key_Up);
    EXPECT_EQ(EngineNote(1), 37);
    Key(mixer, MixerId(IDC_MIDI_NOTE1, 1), Qt::Key_PageUp);
    EXPECT_EQ(EngineNote(1), 47);
    // Stepping past either end of the range stays at the limit and does not wrap round: 127 stays
    // 127, and 0 stays 0 on the Down key below.
    Key(mixer, MixerId(IDC_MIDI_NOTE1, 4), Qt::Key_Up);
    EXPECT_EQ(EngineNote(4), 127) << "held to the range";
    Key(mixer, MixerId(IDC_MIDI_NOTE1, 3), Qt::Key_Down);
    EXPECT_EQ(EngineNote(3), 0);

    QTest::mouseClick(mixer.control(IDC_MIDI_CLOCK), Qt::LeftButton);
    EXPECT_FALSE(engine->play.draft().midiClock);
    QTest::mouseClick(mixer.control(IDC_MIDI_CLOCK), Qt::LeftButton);
    EXPECT_TRUE(engine->play.draft().midiClock);
    const Beat& beat = SessionOf(*dialog).document().beat;
    // The same values are read once more from the document, since the checks above looked only at
    // the engine's draft.
    EXPECT_EQ((std::array{beat.tracks[0].midiNote, beat.tracks[1].midiNote, beat.tracks[2].midiNote, beat.tracks[3].midiNote}),
              (std::array{47, 40, 0, 127}));
    EXPECT_TRUE(beat.midiClock);
}

// A text that is no note from 0 to 127 gives way to the last good note when it is finished, never to
// what part of it would make; it reaches neither the engine nor the pattern.
TEST_F(MixerWindow, ABadNoteGivesWayToTheLastGoodOne)
{
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.tamboro"));
    platform::Dialog& mixer = OpenedByKeys();
    const int box = MixerId(IDC_MIDI_NOTE1, 2);
    Type(mixer, box, "40");
    // Saving with 40 in place gives a title without the change mark as the baseline, so a bad
    // entry that altered the pattern would show up as a leading "*".
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.tamboro"));
    // Several texts hold a usable number within them, such as 12 in "128" or 36 in "36.5", so
    // accepting just a part would be noticed. The last one is too large for a 32-bit integer. Both
    // finishing keys, Return and Tab, take part.
    const struct {
        const char* typed;
        Qt::Key finish;
    } cases[] = {
        {"128", Qt::Key_Return}, {"-1", Qt::Key_Tab}, {"36.5", Qt::Key_Return}, {"\"36\"", Qt::Key_Tab},
        {"abc", Qt::Key_Return}, {"", Qt::Key_Tab},   {"99999999999", Qt::Key_Return},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Type(mixer, box, c.typed, c.finish);
        EXPECT_EQ(mixer.text(box), "40");
        EXPECT_EQ(mixer.spinBoxValue(box), 40);
        EXPECT_EQ(EngineNote(2), 40);
        EXPECT_EQ(dialog->title(), "beat.tamboro - Tamboro 3") << "nothing changed";
    }
}

// The mix belongs to the pattern: an edit marks an open file changed, saving keeps it (version 2), and
// opening the file shows it in the Mixer and plays it.
TEST_F(MixerWindow, TheMixIsSavedAndOpenedWithThePattern)
{
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.tamboro"));
    // A pattern whose mix and MIDI settings are still at their defaults is written as version 1.
    EXPECT_NE(Contents(folder / "beat.tamboro").find("\"version\": 1"), std::string::npos) << "untouched: version 1";
    platform::Dialog& mixer = OpenedByKeys();
    Key(mixer, MixerId(IDC_PAN1, 4), Qt::Key_End);
    QTest::mouseClick(mixer.control(IDC_ACCENT_FIRST), Qt::LeftButton);
    EXPECT_EQ(dialog->title(), "*beat.tamboro - Tamboro 3");
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.tamboro"));
    EXPECT_EQ(dialog->title(), "beat.tamboro - Tamboro 3");
    // The MIDI settings alone mark it changed too.
    Type(mixer, MixerId(IDC_MIDI_NOTE1, 3), "49");
    EXPECT_EQ(dialog->title(), "*beat.tamboro - Tamboro 3");
    Type(mixer, MixerId(IDC_MIDI_NOTE1, 3), "42");
    // The change mark comes from comparing with the saved state, not from counting edits: 42 to 49
    // and back to 42 clears it.
    EXPECT_EQ(dialog->title(), "beat.tamboro - Tamboro 3") << "back as saved";
    QTest::mouseClick(mixer.control(IDC_MIDI_CLOCK), Qt::LeftButton);
    Type(mixer, MixerId(IDC_MIDI_NOTE1, 4), "81");
    EXPECT_EQ(dialog->title(), "*beat.tamboro - Tamboro 3");
    ASSERT_TRUE(SavePatternFile(*dialog, folder / "beat.tamboro"));
    const std::string written = Contents(folder / "beat.tamboro");
    EXPECT_NE(written.find("\"midi_note\": 81"), std::string::npos) << written;
    EXPECT_NE(written.find("\"midi_clock\": false"), std::string::npos) << written;

    // Back to the defaults, then the file again.
    Key(mixer, MixerId(IDC_PAN1, 4), Qt::Key_Home);
    QTest::mouseClick(mixer.control(IDC_ACCENT_FIRST), Qt::LeftButton);
    Type(mixer, MixerId(IDC_MIDI_NOTE1, 4), "46");
    QTest::mouseClick(mixer.control(IDC_MIDI_CLOCK), Qt::LeftButton);
    // Every setting must differ from the file before it is opened, or the checks afterwards would
    // prove nothing. Here pan is -100 against 100, the accent off against on, the note 46 against
    // 81, and the clock on against off.
    ASSERT_EQ(EngineNote(4), 46);
    ASSERT_TRUE(engine->play.draft().midiClock);
    ASSERT_TRUE(OpenPatternFile(*dialog, folder / "beat.tamboro"));
    EXPECT_EQ(mixer.sliderPosition(MixerId(IDC_PAN1, 4)), 100);
    EXPECT_EQ(mixer.text(MixerId(IDC_PAN_TEXT1, 4)), "R100");
    EXPECT_TRUE(mixer.isChecked(IDC_ACCENT_FIRST));
    EXPECT_EQ(engine->play.draft().accents, 1u);
    EXPECT_FLOAT_EQ(Gains(4).second, std::numbers::sqrt2_v<float>);
    EXPECT_EQ(mixer.spinBoxValue(MixerId(IDC_MIDI_NOTE1, 4)), 81);
    EXPECT_FALSE(mixer.isChecked(IDC_MIDI_CLOCK));
    EXPECT_EQ(EngineNote(4), 81);
    EXPECT_FALSE(engine->play.draft().midiClock);
    EXPECT_EQ(dialog->title(), "beat.tamboro - Tamboro 3") << "what was opened is not a change";
}

// The humanize, one setting for every track: off at first, moved by the keys, shown beside each slider
// and to screen readers, each slider's run of moves one edit that undo takes back.
TEST_F(MixerWindow, TheHumanizeIsSetByItsSlidersAndEachIsOneEdit)
{
    platform::Dialog& mixer = OpenedByKeys();
    mixer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mixer)); // for its undo keys
    // This reference is taken once and read after each edit, undo and redo, so it relies on the
    // session keeping its document in the same place.
    const Humanize& humanize = SessionOf(*dialog).document().beat.humanize;
    ASSERT_NE(mixer.control(IDC_HUMANIZE_MS), nullptr);
    ASSERT_NE(mixer.control(IDC_HUMANIZE_VELOCITY), nullptr);
    EXPECT_EQ(mixer.control(IDC_HUMANIZE_MS)->accessibleName(), "Humanize timing");
    EXPECT_EQ(mixer.control(IDC_HUMANIZE_VELOCITY)->accessibleName(), "Humanize velocity");
    EXPECT_EQ(mixer.text(IDC_HUMANIZE_MS_TEXT), "off");
    EXPECT_EQ(mixer.text(IDC_HUMANIZE_VELOCITY_TEXT), "off");

    Key(mixer, IDC_HUMANIZE_MS, Qt::Key_Right);
    // Comparing the whole struct also shows that the velocity stayed at its default while the
    // timing moved.
    EXPECT_EQ(humanize, (Humanize{.timingMs = 1}));
    EXPECT_EQ(mixer.text(IDC_HUMANIZE_MS_TEXT), "\u00B11 ms");
    Key(mixer, IDC_HUMANIZE_MS, Qt::Key_End);
    EXPECT_EQ(humanize.timingMs, kMaxHumanizeMs);
    EXPECT_EQ(mixer.text(IDC_HUMANIZE_MS_TEXT), "\u00B120 ms");
    Key(mixer, IDC_HUMANIZE_VELOCITY, Qt::Key_PageUp);
    EXPECT_EQ(humanize, (Humanize{.timingMs = 20, .velocityPercent = 10}));
    Key(mixer, IDC_HUMANIZE_VELOCITY, Qt::Key_End);
    EXPECT_EQ(humanize.velocityPercent, kMaxHumanizeVelocity);
    EXPECT_EQ(mixer.text(IDC_HUMANIZE_VELOCITY_TEXT), "\u00B150 %");
    // The tracks must still equal those of a new document, which shows that humanize is stored on
    // the beat and not spread over the tracks.
    EXPECT_EQ(SessionOf(*dialog).document().beat.tracks, NewDocument().beat.tracks) << "no track's mix moves with it";

    // Page Up and End took the velocity from 0 to 10 and then to 50. One undo goes straight back
    // to 0, so moves on the same slider are merged, while the timing's earlier run stays a
    // separate edit.
    Key(mixer, IDC_HUMANIZE_VELOCITY, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(humanize, (Humanize{.timingMs = 20})) << "the velocity's moves were one edit";
    EXPECT_EQ(mixer.sliderPosition(IDC_HUMANIZE_VELOCITY), 0);
    EXPECT_EQ(mixer.text(IDC_HUMANIZE_VELOCITY_TEXT), "off");
    Key(mixer, IDC_HUMANIZE_MS, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(humanize, Humanize{}) << "and the timing's another";
    EXPECT_EQ(mixer.sliderPosition(IDC_HUMANIZE_MS), 0);
    // Ctrl+Y redoes here, although the main window's menu lists Ctrl+Shift+Z for Redo.
    Key(mixer, IDC_HUMANIZE_MS, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(humanize.timingMs, 20);
    EXPECT_EQ(mixer.sliderPosition(IDC_HUMANIZE_MS), 20);
}

// Twelve tracks: a row each, named for its track, the rows scrolling in a band eight rows high, and the
// settings below it in view however far the rows are scrolled.
TEST_F(MixerWindow, TwelveTracksHaveARowEachThatScrollWithTheSettingsBelowInView)
{
    platform::Dialog& mixer = OpenedByKeys();
    // Both sizes are copied before any track is added, to serve as the four-row measure for the
    // comparisons below.
    const QRect fourRows = mixer.rowsArea();
    const QSize fourTracks = mixer.size();
    WithTracks(12);
    for (int track = 1; track <= 12; ++track) {
        ASSERT_NE(mixer.control(MixerId(IDC_LEVEL1, track)), nullptr) << "track " << track;
        EXPECT_EQ(mixer.control(MixerId(IDC_PAN1, track))->accessibleName().toStdString(), "Track " + std::to_string(track) + " pan");
    }
    EXPECT_EQ(mixer.control(MixerId(IDC_LEVEL1, 13)), nullptr);
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 4)), "4: hihat");
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 10)), "10: ride");
    EXPECT_EQ(mixer.text(MixerId(IDC_LEVEL_TEXT1, 12)), "0.0 dB");
    EXPECT_EQ(mixer.spinBoxValue(MixerId(IDC_MIDI_NOTE1, 12)), SessionOf(*dialog).document().beat.tracks[11].midiNote);

    const QRect band = mixer.rowsArea();
    EXPECT_EQ(band.top(), fourRows.top());
    // Twelve rows would need three times the four-row height, but the band stops at twice that and
    // scrolls the rest.
    EXPECT_EQ(band.height(), 2 * fourRows.height()) << "eight rows' worth, then it scrolls";
    EXPECT_GT(mixer.height(), fourTracks.height());
    const QRect window = mixer.rect();
    for (const bool scrolled : {false, true}) {
        SCOPED_TRACE(scrolled ? "scrolled to the last row" : "at the first row");
        if (scrolled) {
            mixer.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&mixer));
            // Moving the focus to the last row is what scrolls the band; nothing here touches a
            // scroll bar.
            mixer.control(MixerId(IDC_LEVEL1, 12))->setFocus();
            EXPECT_GT(mixer.rowsScrolled(), 0);
            // The end box is the last control in its row, so finding it inside the band covers the
            // far end of the row and not just the focused level slider.
            EXPECT_TRUE(band.contains(mixer.controlArea(MixerId(IDC_END_MS1, 12)))) << "the focused row shows whole";
        }
        // These settings lie outside the scrolling band, so they must be inside the window and
        // below the rows at both scroll positions.
        for (const int below : {IDC_SWING, IDC_ACCENT_FIRST + 15, IDC_ACCENT_AMOUNT, IDC_MIDI_CLOCK, IDC_HUMANIZE_MS, IDC_HUMANIZE_VELOCITY}) {
            const QRect area = mixer.controlArea(below);
            EXPECT_TRUE(window.contains(area)) << below;
            EXPECT_GE(area.top(), band.bottom()) << below;
        }
    }

    // Tab walks the rows in order, the later ones too, then the settings below them.
    std::vector<std::string> expected;
    for (const char* what : {"level", "pan", "mute", "solo", "MIDI note", "choke group", "tune in cents", "start in milliseconds",
                             "end in milliseconds, 0 for the sound's end"})
        expected.push_back(std::string("Track 5 ") + what);
    expected.push_back("Track 6 level");
    // Starting on the last control of track 4 makes the first Tab land on track 5's level. Tab is
    // therefore pressed before each name is read here.
    mixer.control(MixerId(IDC_END_MS1, 4))->setFocus();
    std::vector<std::string> reached;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget()->accessibleName().toStdString());
    }
    EXPECT_EQ(reached, expected);
    mixer.control(MixerId(IDC_END_MS1, 12))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), mixer.control(IDC_SWING));
}

// An edit in a later row is one of its track's: in the document, in what plays, and one undo.
TEST_F(MixerWindow, AnEditOnTrackTenReachesTheDocumentAndWhatPlays)
{
    platform::Dialog& mixer = OpenedByKeys();
    WithTracks(12);
    // A copy, not a reference, because the edits below change the session's own tracks.
    const std::vector<BeatTrack> before = SessionOf(*dialog).document().beat.tracks;
    Key(mixer, MixerId(IDC_PAN1, 10), Qt::Key_End);
    Type(mixer, MixerId(IDC_CHOKE1, 10), "12");
    Type(mixer, MixerId(IDC_MIDI_NOTE1, 10), "51");
    const BeatTrack& ten = SessionOf(*dialog).document().beat.tracks[9];
    EXPECT_EQ(ten.mix.pan, 100);
    EXPECT_EQ(ten.mix.choke, 12);
    EXPECT_EQ(ten.midiNote, 51);
    EXPECT_EQ(mixer.text(MixerId(IDC_PAN_TEXT1, 10)), "R100");
    EXPECT_EQ(engine->play.draft().chokeGroups[9], 12);
    EXPECT_EQ(EngineNote(10), 51);
    EXPECT_FLOAT_EQ(Gains(10).second, std::numbers::sqrt2_v<float>);
    // Comparing track 9 as a whole catches an edit that lands one row off.
    EXPECT_EQ(SessionOf(*dialog).document().beat.tracks[8], before[8]) << "no other track's";
    mixer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mixer));
    Key(mixer, MixerId(IDC_MIDI_NOTE1, 10), Qt::Key_Z, Qt::ControlModifier);
    // The track is looked up again instead of going through `ten`, since an undo may replace the
    // tracks that reference points into.
    EXPECT_EQ(SessionOf(*dialog).document().beat.tracks[9].midiNote, before[9].midiNote);
    EXPECT_EQ(mixer.spinBoxValue(MixerId(IDC_MIDI_NOTE1, 10)), before[9].midiNote);
    EXPECT_EQ(SessionOf(*dialog).document().beat.tracks[9].mix.choke, 12) << "the note alone was the last edit";
}

// The rows follow the document however it changes: a track added, renamed or removed, undo, and a beat
// of fewer tracks than four, whose missing rows neither show nor take the focus.
TEST_F(MixerWindow, ItsRowsFollowTheTracksAndTheirNames)
{
    platform::Dialog& mixer = OpenedByKeys();
    BeatSession& session = SessionOf(*dialog);
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QTest::keyClick(dialog.get(), Qt::Key_T, Qt::ControlModifier); // Add Track
    ASSERT_EQ(TrackCount(session.document().beat), 5);
    ASSERT_NE(mixer.control(MixerId(IDC_MIX_NAME1, 5)), nullptr);
    session.edit("Rename", -1, [](BeatDocument& document) { RenameTrack(document, 5, "tom"); }, kTracksChanged | kMixChanged);
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 5)), "5: tom");
    session.edit("Rename", -1, [](BeatDocument& document) { RenameTrack(document, 1, "bass drum"); }, kTracksChanged | kMixChanged);
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 1)), "1: bass drum");
    // Three undos take back, in turn, the rename of track 1, the rename of track 5 and the added
    // track. The two redos below bring back only the track and its name "tom".
    session.undo();
    session.undo();
    session.undo();
    EXPECT_EQ(mixer.control(MixerId(IDC_MIX_NAME1, 5)), nullptr) << "an undone Add takes its row away";
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 1)), "1: kick");
    session.redo();
    session.redo();
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 5)), "5: tom");

    // Tracks are removed from the highest number down, so that removing one does not shift the
    // numbers of those still to go. The old tracks 3 and 4 become 1 and 2.
    session.edit("Remove", -1, [](BeatDocument& document) { RemoveTrack(document, 5); RemoveTrack(document, 2); RemoveTrack(document, 1); },
                 kEverythingChanged);
    EXPECT_EQ(mixer.control(MixerId(IDC_MIX_NAME1, 5)), nullptr);
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 1)), "1: c_hihat") << "the rows are renumbered with the tracks";
    EXPECT_TRUE(mixer.isControlShown(MixerId(IDC_LEVEL1, 2)));
    // The first four rows are only hidden when their tracks are missing, whereas the controls of a
    // fifth row are gone and looked up as null.
    EXPECT_FALSE(mixer.isControlShown(MixerId(IDC_LEVEL1, 3)));
    EXPECT_FALSE(mixer.isControlShown(MixerId(IDC_MIX_NAME1, 4)));
    mixer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mixer));
    mixer.control(MixerId(IDC_END_MS1, 2))->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), mixer.control(IDC_SWING)) << "Tab passes over the hidden rows";
    Key(mixer, MixerId(IDC_PAN1, 2), Qt::Key_Home);
    // Row 2 now stands for what used to be track 4, so the edit must land at index 1 of the
    // shortened list.
    EXPECT_EQ(session.document().beat.tracks[1].mix.pan, -100);
    EXPECT_EQ(TrackCount(session.document().beat), 2);
    // The first undo takes back the pan. The second restores all three tracks at once, because
    // they were removed in a single edit.
    session.undo();
    session.undo();
    EXPECT_TRUE(mixer.isControlShown(MixerId(IDC_LEVEL1, 4)));
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 5)), "5: tom");

    // A beat put in whole, as Open puts one: its rows, and no more.
    BeatDocument twelve = NewDocument();
    while (TrackCount(twelve.beat) < 12)
        AddTrack(twelve);
    RenameTrack(twelve, 12, "cowbell");
    // Replacing the document goes around the edit path, so this checks that the rows are also
    // rebuilt when no edit was made.
    session.replace(DocumentOf(twelve.beat));
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 12)), "12: cowbell");
    // A newly added track has no name to show, which leaves the text after the number empty.
    EXPECT_EQ(mixer.text(MixerId(IDC_MIX_NAME1, 5)), "5: ");
    session.replace(NewDocument());
    EXPECT_EQ(mixer.control(MixerId(IDC_MIX_NAME1, 5)), nullptr);
    EXPECT_TRUE(mixer.isControlShown(MixerId(IDC_LEVEL1, 4)));
}

TEST(MixerScale, LevelPositionsAndTexts)
{
    EXPECT_EQ(LevelPosition(std::nullopt), 0);
    // Position 0 means off, and from position 1 each step adds 0.5 dB to -60. So 0 dB is 1 + 60 /
    // 0.5 = 121, and +6 dB is 133.
    EXPECT_EQ(LevelPosition(-60.0), 1);
    EXPECT_EQ(LevelPosition(0.0), 121);
    EXPECT_EQ(LevelPosition(6.0), 133);
    // Every position must survive the trip to decibels and back, or a slider could jump when its
    // stored level is shown again.
    for (int position = 0; position <= 133; ++position)
        EXPECT_EQ(LevelPosition(LevelAtPosition(position)), position);
    EXPECT_EQ(LevelText(std::nullopt), "off");
    EXPECT_EQ(LevelText(-12.5), "-12.5 dB");
    // Negative pan is left and shows without its sign: -37 reads "L37".
    EXPECT_EQ(PanText(-37), "L37");
    EXPECT_EQ(PanText(0), "C");
}

} // namespace
