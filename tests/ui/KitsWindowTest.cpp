// The Kits window on the real widgets and keys: Ctrl+K opens it with every kit found; Use Kit puts a kit
// onto the beat as one edit that undo takes back, and a cancelled load takes back itself; a row's "Sound
// from kit" sets one track from the beat's kit or the one chosen; Import installs an archive and lists
// its kit, chosen; a folder that is not a kit is said once and changes nothing; Hear plays the layer of
// velocity 100, tuned; every control is named and reached by its keys.
#include "MainWindowFixture.h"

#include "../TempFolder.h"

#include "audio/AudioEngine.h"
#include "sequencer/KitImport.h"
#include "ui/KitsWindow.h"
#include "ui/MainWindowState.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QTreeWidget>

#include <archive.h>
#include <archive_entry.h>
#include <sndfile.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

// The defaults let a lone layer name just its file: 0 to 1 is the whole velocity range, and a
// pitch of 0 adds no tuning. `file` is a plain name inside the kit's folder, as WriteKit joins it
// to that folder.
struct FixtureLayer {
    std::string file;
    double min = 0;
    double max = 1;
    double pitch = 0;
};

// `note` goes into the XML as midiOutNote, which Use Kit matches against the tracks' notes. No id
// is kept here, as KitXml numbers the instruments by their place in the vector.
struct FixtureInstrument {
    std::string name;
    int note = 36;
    std::vector<FixtureLayer> layers;
    double pitchOffset = 0;
};

// A WAV file of a few frames, as a layer needs no more.
void WriteTinyWave(const fs::path& path)
{
    // For writing, sf_open takes the rate, channels and format from `info`, so they must be filled
    // in before the call.
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT leaves just this helper: the test is marked failed but its own next line still
    // runs.
    ASSERT_NE(file, nullptr) << path;
    const std::vector<short> frames(64, 8000);
    // The count is in frames, not samples; with one channel the two are the same, 64 here.
    sf_writef_short(file, frames.data(), static_cast<sf_count_t>(frames.size()));
    sf_close(file);
}

// Builds the text by plain joining, with nothing escaped, so names and file names given here must
// not hold characters that XML reserves, such as & or <.
std::string KitXml(const std::string& name, const std::vector<FixtureInstrument>& instruments)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<drumkit_info xmlns=\"http://www.hydrogen-music.org/drumkit\">\n"
                      " <name>" + name + "</name>\n <author>A. Tester</author>\n <license>CC0</license>\n <instrumentList>\n";
    // Ids count up from 0 in the order given: in kTestKit the Kick is 0 and the Crash 4.
    int id = 0;
    for (const FixtureInstrument& instrument : instruments) {
        // std::to_string writes a double with six decimals, so a pitchOffset of 1 becomes
        // 1.000000.
        xml += "  <instrument><id>" + std::to_string(id++) + "</id><name>" + instrument.name + "</name><midiOutNote>" +
               std::to_string(instrument.note) + "</midiOutNote><pitchOffset>" + std::to_string(instrument.pitchOffset) +
               "</pitchOffset><instrumentComponent>";
        for (const FixtureLayer& layer : instrument.layers) {
            xml += "<layer><filename>" + layer.file + "</filename><min>" + std::to_string(layer.min) + "</min><max>" +
                   std::to_string(layer.max) + "</max><pitch>" + std::to_string(layer.pitch) + "</pitch></layer>";
        }
        xml += "</instrumentComponent></instrument>\n";
    }
    return xml + " </instrumentList>\n</drumkit_info>\n";
}

// A kit in `folder`: its drumkit.xml and a tiny WAV for each layer.
void WriteKit(const fs::path& folder, const std::string& name, const std::vector<FixtureInstrument>& instruments)
{
    // The folder comes first, as opening a file for writing does not create the folders above it.
    // A folder that already exists is no error.
    fs::create_directories(folder);
    // The stream is a temporary, closed at the end of the statement, so the XML is wholly written
    // before anything can read the kit.
    std::ofstream(folder / kKitFileName) << KitXml(name, instruments);
    for (const FixtureInstrument& instrument : instruments) {
        // Layers may share a file name, as the extra instruments of Big Kit do: the same small WAV
        // is then just written again.
        for (const FixtureLayer& layer : instrument.layers)
            WriteTinyWave(folder / layer.file);
    }
}

// The default beat's notes and one more; the kick has a soft and a hard layer, each tuned.
const std::vector<FixtureInstrument> kTestKit{
    {.name = "Kick", .note = 36,
     .layers = {{.file = "kick-soft.wav", .max = 0.5, .pitch = -2}, {.file = "kick-hard.wav", .min = 0.5, .pitch = 3}},
     .pitchOffset = 1},
    {.name = "Snare", .note = 38, .layers = {{.file = "snare.wav"}}},
    {.name = "Closed Hat", .note = 42, .layers = {{.file = "hat-closed.wav"}}},
    {.name = "Open Hat", .note = 46, .layers = {{.file = "hat-open.wav"}}},
    {.name = "Crash", .note = 49, .layers = {{.file = "crash.wav"}}},
};

// The write callback libarchive hands its output to; `data` is the string given to
// archive_write_open. Returning the full size says that all bytes were taken, where a negative
// value would report an error.
la_ssize_t AppendTo(archive*, void* data, const void* bytes, size_t size)
{
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    return static_cast<la_ssize_t>(size);
}

// A .h2drumkit as exported kits are: a gzipped tar of the kit's folder.
void WriteKitArchive(const fs::path& archivePath, const fs::path& kitFolder)
{
    // Collects the whole archive in memory. It must outlive the writer, which keeps its address
    // for AppendTo until it is closed.
    std::string bytes;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open(writer, &bytes, nullptr, AppendTo, nullptr);
    // The folder's own name leads each path in the archive, so made/Imported Kit/tom.wav is stored
    // as Imported Kit/tom.wav.
    const std::string top = kitFolder.filename().string();
    // Takes the folder's direct entries and stores each as a regular file, which suits the flat
    // folders WriteKit makes from plain file names; subfolders are not walked.
    for (const auto& entry : fs::directory_iterator(kitFolder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as the
        // declaration of a function.
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        archive_entry* header = archive_entry_new();
        archive_entry_set_pathname(header, (top + "/" + entry.path().filename().string()).c_str());
        archive_entry_set_filetype(header, AE_IFREG);
        archive_entry_set_perm(header, 0644);
        // A tar header holds the size of the data that follows it, so the file is read in full
        // before its header is written.
        archive_entry_set_size(header, static_cast<la_int64_t>(data.size()));
        // libarchive's failure codes are negative and lower as they get worse, so this accepts
        // success and a mere warning and stops at anything graver.
        ASSERT_GE(archive_write_header(writer, header), ARCHIVE_WARN) << archive_error_string(writer);
        archive_write_data(writer, data.data(), data.size());
        archive_entry_free(header);
    }
    // Closing writes the end of the tar and of the gzip stream through AppendTo, so `bytes` is a
    // complete archive only after this line.
    archive_write_close(writer);
    archive_write_free(writer);
    std::ofstream(archivePath, std::ios::binary) << bytes;
}

// Chooses `path` in the next file or folder dialog, as a user types it and presses Open.
void ChooseInNextFileDialog(const fs::path& path)
{
    // Call this before the key press that opens the dialog: the dialog holds up that press until
    // it is answered. `path` is captured by value because the callback runs after this function
    // has returned.
    WhenShown<QFileDialog>([path](QFileDialog* chooser) {
        // fileNameEdit is the object name of the name field in Qt's own file dialog.
        if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(QString::fromStdString(path.string()));
        // QFileDialog's accept is protected, so it is called by name through the meta-object. The
        // direct connection runs it at once, within this call.
        QMetaObject::invokeMethod(chooser, "accept", Qt::DirectConnection);
    });
}

// Gives each test a kits folder of its own by pointing XDG_DATA_HOME into a temporary folder, with
// Test Kit already in it. Kits installed elsewhere on the machine may still be listed, so tests
// compare counts with what was found and do not fix them.
class KitsWindow : public MainWindow {
protected:
    // Must stay above kitsFolder and testKit: members are initialised in the order declared, and
    // both paths are built from this one.
    TempFolder home;
    fs::path kitsFolder = home.path / "data" / "tamboro" / "kits";
    fs::path testKit = kitsFolder / "Test Kit";
    // Empty when the variable was not set at all, which is not the same as set to an empty text;
    // TearDown treats the two differently.
    std::optional<std::string> oldDataHome;

    void SetUp() override
    {
        // The old value is copied into a string before setenv, as the pointer getenv returns need
        // not stay valid once the variable changes.
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            oldDataHome = old;
        ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
        // The variable and the kit are in place before the base class sets up the window, so
        // nothing in that set-up can look at the user's own data folder.
        WriteKit(testKit, "Test Kit", kTestKit);
        MainWindow::SetUp();
    }

    void TearDown() override
    {
        // The window goes first, while the variable still names the temporary folder; only then is
        // the user's setting put back, or removed if there was none.
        MainWindow::TearDown();
        if (oldDataHome)
            ::setenv("XDG_DATA_HOME", oldDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    // A real audio engine on an offline output, for what is heard.
    void UseOfflineAudio()
    {
        // Tests that need sounds to load call this before the first step that loads one. No sound
        // device is needed, as the mastering voice is an offline one of 48000 Hz and two channels.
        std::string reason;
        ASSERT_EQ(audio::AudioEngine::Create(engine->audio, reason), audio::kAudioOk) << reason;
        ASSERT_EQ(engine->audio->createOfflineMasteringVoice(engine->masterVoice, 48000, 2), audio::kAudioOk);
    }

    BeatSession& Session() { return SessionOf(*dialog); }
    // Reads the session's document at the moment of the call. A test that needs an earlier state
    // copies the whole document, as `before` does.
    const Beat& Shown() { return Session().document().beat; }

    void Press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The window must be active first: Qt's focus widget belongs to the active window, and
        // shortcuts are matched there too. The key then goes to the control in focus, or to the
        // window itself when none has it.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window, key, modifiers);
    }

    // Alt and `key`, the mnemonic of button `id` of `kits`: the button shows itself pressed a moment,
    // then clicks.
    void PressButtonKeys(platform::Dialog& kits, Qt::Key key, int id)
    {
        // The click comes from a timer after the key press, so the test has to let events run. Qt
        // emits it in the same step that lets the button up, so once the wait sees the button up,
        // what the click does has been done, including any dialog it opened.
        Press(&kits, key, Qt::AltModifier);
        auto* button = qobject_cast<QPushButton*>(kits.control(id));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([button] { return !button->isDown(); }, 5000));
    }

    // The Kits window, opened by its key on the main window.
    platform::Dialog& OpenKits()
    {
        // Serves for the first opening and for later ones. Tests go on using the reference from
        // the first call after Esc and a second call, so they rely on the window being hidden and
        // shown again, not made anew.
        Press(dialog.get(), Qt::Key_K, Qt::ControlModifier);
        auto& kits = dialog->procedureState<MainWindowState>().kitsWindow;
        // An EXPECT, since an ASSERT can stand only in a function that returns nothing.
        EXPECT_TRUE(kits && kits->isVisible());
        return *kits;
    }

    static QTreeWidget* List(platform::Dialog& kits, int id) { return qobject_cast<QTreeWidget*>(kits.control(id)); }

    // Gives null unless exactly one row has this text in its first column, so a test that asserts
    // a row is there also shows that the kit is listed only once.
    static QTreeWidgetItem* Row(platform::Dialog& kits, int id, const QString& name)
    {
        const auto found = List(kits, id)->findItems(name, Qt::MatchExactly, 0);
        return found.size() == 1 ? found[0] : nullptr;
    }

    // A click on the row of the kit named `name`.
    static void ClickRow(platform::Dialog& kits, const QString& name)
    {
        QTreeWidget* list = List(kits, IDC_KITS_LIST);
        QTreeWidgetItem* row = Row(kits, IDC_KITS_LIST, name);
        ASSERT_NE(row, nullptr) << name.toStdString();
        // A row outside the visible part could not be clicked, so it is scrolled into view first.
        // visualItemRect is in the viewport's coordinates, which is why the click goes to the
        // viewport and not to the list.
        list->scrollToItem(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
    }

    // The same, and the kit is chosen.
    void ClickKit(platform::Dialog& kits, const QString& name)
    {
        // Checks that the click really made the kit the chosen one. A kit that cannot be read is
        // clicked with ClickRow alone, as it leaves nothing chosen.
        ClickRow(kits, name);
        ASSERT_NE(ChosenKit(*dialog), nullptr);
        ASSERT_EQ(ChosenKit(*dialog)->name, name.toStdString());
    }

    // The texts and enabled states of track `track`'s "Sound from kit" submenu, as it opens on the row's
    // Browse button; `choose`, when given, is then triggered.
    std::vector<std::pair<std::string, bool>> SoundFromKit(int track, const QString& choose = {})
    {
        std::vector<std::pair<std::string, bool>> seen;
        // Set up before the event below that opens the menu. It captures by reference, so the menu
        // has to open and close within that event, while `seen` and `choose` still exist.
        WhenShown<QMenu>([&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (action->text() != "Sound from kit" || action->menu() == nullptr)
                    continue;
                // The submenu is not opened on screen. Sending its signal by hand runs whatever
                // fills it on opening, so its actions are read only after this.
                Q_EMIT action->menu()->aboutToShow();
                for (QAction* entry : action->menu()->actions()) {
                    const QString keys = entry->shortcut().toString();
                    // The marks are joined to the text: an entry with a shortcut reads
                    // "Kits...\tCtrl+K", a checked one "Crash (checked)". Each entry is noted
                    // before it can be triggered, so the result shows the menu as it was before
                    // the choice took effect.
                    seen.emplace_back(entry->text().toStdString() + (keys.isEmpty() ? "" : "\t" + keys.toStdString()) +
                                          (entry->isChecked() ? " (checked)" : ""),
                                      entry->isEnabled());
                    if (!choose.isEmpty() && entry->text() == choose)
                        entry->trigger();
                }
            }
            // Ends the menu's own event loop, so that the sendEvent below can return.
            menu->close();
        });
        QWidget* browse = dialog->control(BrowseButtonId(track));
        // Built by hand, as the menu is asked for at a spot on the button; the same point is given
        // in the button's coordinates and in the screen's.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), browse->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(browse, &event);
        return seen;
    }

    // Lets one comparison check both how many boxes came and what they were.
    std::vector<std::string> TitlesOfBoxes() const
    {
        std::vector<std::string> titles;
        for (const ShownBox& box : boxes)
            titles.push_back(box.title);
        return titles;
    }
};

TEST_F(KitsWindow, CtrlKOpensItWithEveryKitFound)
{
    platform::Dialog& kits = OpenKits();
    EXPECT_EQ(kits.title(), "Kits - Tamboro 3");
    // Asked for afresh, as the number depends on the kits installed on the machine.
    const std::vector<KitSummary> found = ListKits();
    EXPECT_EQ(kits.listItemCount(IDC_KITS_LIST), static_cast<int>(found.size()));
    EXPECT_EQ(kits.text(IDC_KITS_STATUS), std::to_string(found.size()) + " kits found.");
    QTreeWidgetItem* row = Row(kits, IDC_KITS_LIST, "Test Kit");
    ASSERT_NE(row, nullptr);
    // The columns after the name are the number of instruments, the author and the licence; 5 is
    // the length of kTestKit.
    EXPECT_EQ(row->text(1), "5");
    EXPECT_EQ(row->text(2), "A. Tester");
    EXPECT_EQ(row->text(3), "CC0");
    if (fs::exists("/usr/share/hydrogen/data/drumkits/GMRockKit/drumkit.xml")) { // hydrogen-data's, as scripts/test installs
        QTreeWidgetItem* rock = Row(kits, IDC_KITS_LIST, "GMRockKit");
        ASSERT_NE(rock, nullptr);
        EXPECT_EQ(rock->text(1), "18");
    }
    EXPECT_FALSE(kits.isControlEnabled(IDC_KITS_USE)) << "no kit chosen yet";
    EXPECT_EQ(kits.listItemCount(IDC_KIT_INSTRUMENTS), 0);

    ClickKit(kits, "Test Kit");
    EXPECT_TRUE(kits.isControlEnabled(IDC_KITS_USE));
    ASSERT_EQ(kits.listItemCount(IDC_KIT_INSTRUMENTS), 5);
    EXPECT_EQ(List(kits, IDC_KIT_INSTRUMENTS)->topLevelItem(4)->text(0), "Crash");
    EXPECT_EQ(List(kits, IDC_KIT_INSTRUMENTS)->topLevelItem(4)->text(1), "49");
    EXPECT_EQ(kits.selectedListItem(IDC_KIT_INSTRUMENTS), 0) << "the first instrument chosen, ready to hear";

    // Esc puts it away; opened again, the list is read afresh and the kit is still chosen.
    Press(&kits, Qt::Key_Escape);
    EXPECT_FALSE(kits.isVisible());
    // Written while the window is hidden, so it can only be listed if opening reads the folders
    // again.
    WriteKit(kitsFolder / "Later Kit", "Later Kit", {{.name = "Cowbell", .note = 56, .layers = {{.file = "bell.wav"}}}});
    OpenKits();
    EXPECT_NE(Row(kits, IDC_KITS_LIST, "Later Kit"), nullptr);
    // The new kit may have moved Test Kit to another row, so its index is looked up again and not
    // remembered.
    EXPECT_EQ(kits.selectedListItem(IDC_KITS_LIST), List(kits, IDC_KITS_LIST)->indexOfTopLevelItem(Row(kits, IDC_KITS_LIST, "Test Kit")));
    EXPECT_EQ(kits.listItemCount(IDC_KIT_INSTRUMENTS), 5);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(KitsWindow, UseKitTakesTheDefaultTracksAndAddsOneAndUndoTakesItBack)
{
    UseOfflineAudio(); // so that every sound can load, and a box would mean one did not
    platform::Dialog& kits = OpenKits();
    ClickKit(kits, "Test Kit");
    // A copy, so that the later comparisons are with the beat as it stood before the edit.
    const BeatDocument before = Session().document();
    PressButtonKeys(kits, Qt::Key_U, IDC_KITS_USE);

    // The default tracks send 36, 38, 42 and 46, which the first four instruments take; no track
    // sends the Crash's 49, so one is added: 4 + 1 = 5.
    ASSERT_EQ(TrackCount(Shown()), 5);
    const char* names[] = {"Kick", "Snare", "Closed Hat", "Open Hat", "Crash"};
    for (int track = 1; track <= 5; ++track) {
        const BeatTrack& played = Shown().tracks[static_cast<std::size_t>(track - 1)];
        EXPECT_EQ(played.kit, "Test Kit") << "named by its folder, found where kits are kept";
        EXPECT_EQ(played.instrument, names[track - 1]);
        // A track sounds from a file or from a kit, so taking an instrument empties its file.
        EXPECT_EQ(played.file, "");
        EXPECT_EQ(TrackName(Shown(), track), names[track - 1]);
    }
    EXPECT_NE(dialog->control(FileBoxId(5)), nullptr) << "the added track has its row";
    EXPECT_TRUE(Shown().patterns[0].tracks[0].steps[0]) << "the steps stay";
    EXPECT_EQ(Session().undoText(), "Undo Use kit Test Kit");
    EXPECT_TRUE(boxes.empty()) << "every instrument found room, and every sound loaded: "
                               << (boxes.empty() ? "" : boxes[0].title + ": " + boxes[0].text);

    Press(dialog.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(Session().document() == before) << "one edit, taken back whole";
    EXPECT_EQ(dialog->control(FileBoxId(5)), nullptr);
    // The Kits window's own undo keys are the beat's.
    Press(&kits, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(TrackCount(Shown()), 5) << "redone";
    Press(&kits, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(Session().document() == before);
}

TEST_F(KitsWindow, UseKitSaysOnceHowManyFoundNoRoom)
{
    // With the beat full, an instrument whose note no track sends can have no track added for it.
    while (TrackCount(Shown()) < kMaxTracks)
        Press(dialog.get(), Qt::Key_T, Qt::ControlModifier);
    // A kick the first track takes, and two instruments whose notes no track sends.
    std::vector<FixtureInstrument> instruments{{.name = "Kick", .note = 36, .layers = {{.file = "kick.wav"}}}};
    // Tries notes from 0 up and keeps those no track sends, until the Kick and two extras make
    // three.
    for (int note = 0; instruments.size() < 3; ++note) {
        if (std::none_of(Shown().tracks.begin(), Shown().tracks.end(), [note](const BeatTrack& track) { return track.midiNote == note; }))
            instruments.push_back({.name = "Extra " + std::to_string(note), .note = note, .layers = {{.file = "extra.wav"}}});
    }
    WriteKit(kitsFolder / "Big Kit", "Big Kit", instruments);
    platform::Dialog& kits = OpenKits();
    ClickKit(kits, "Big Kit");
    PressButtonKeys(kits, Qt::Key_U, IDC_KITS_USE);
    EXPECT_EQ(Shown().tracks[0].instrument, "Kick");
    EXPECT_EQ(TrackCount(Shown()), kMaxTracks);
    std::vector<std::string> said;
    // No audio engine is set up here, so loading may show boxes of its own; only those of Use Kit
    // are counted.
    for (const ShownBox& box : boxes) {
        if (box.title == "Use Kit")
            said.push_back(box.text);
    }
    // Three instruments, of which only the Kick found a track, leave 2 without room.
    EXPECT_EQ(said, std::vector<std::string>{"2 instruments of Big Kit found no room: a beat has at most 32 tracks."});
}

// A load cancelled takes the edit back: the beat is as it was, and no Start is needed to undo it.
TEST_F(KitsWindow, UseKitCancelledWhileItsSoundsLoadLeavesTheBeatAsItWas)
{
    UseOfflineAudio();
    // A sound that takes long to convert, on a track the kit leaves alone.
    const fs::path slow = home.path / "slow.wav";
    // The rate is the largest an int holds, some 44739 times the 48000 of the output, which makes
    // the conversion heavy enough for the progress box to appear.
    SF_INFO info{.samplerate = 2147483647, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(slow.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<short> block(1 << 16, 1000);
    // 400 blocks of 65536 frames make 26,214,400 in all, written from one small buffer.
    for (int i = 0; i < 400; ++i)
        sf_writef_short(file, block.data(), static_cast<sf_count_t>(block.size()));
    sf_close(file);
    // Tracks 5 to 8 get the notes 60 to 63, none of them in the kit, so Use Kit leaves them and
    // their slow file in place.
    for (int track = 5; track <= 8; ++track) {
        Press(dialog.get(), Qt::Key_T, Qt::ControlModifier);
        dialog->setText(FileBoxId(track), slow.string());
        Session().edit("MIDI note", -1, [track](BeatDocument& document) { SetMidiNote(document, track, 55 + track); }, kMixChanged);
    }

    platform::Dialog& kits = OpenKits();
    ClickKit(kits, "Test Kit");
    // Taken after the four slow tracks are added, so the cancelled edit must come back to eight
    // tracks, not to the default four.
    const BeatDocument before = Session().document();
    bool cancelled = false;
    QTimer ticker;
    // The key press below does not return until the load ends, so Cancel has to be pressed from
    // inside the load's event handling; a timer looks for the box every 10 ms.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* progress = qobject_cast<QProgressDialog*>(widget);
            if (progress == nullptr || !progress->isVisible() || cancelled)
                continue;
            if (auto* cancel = progress->findChild<QPushButton*>()) {
                // Set before the click, so that a tick arriving while the click is handled does
                // not press again.
                cancelled = true;
                QTest::mouseClick(cancel, Qt::LeftButton);
            }
        }
    });
    ticker.start(10);
    PressButtonKeys(kits, Qt::Key_U, IDC_KITS_USE);
    ticker.stop();
    // Without this the test could pass on a load that ended by itself, having cancelled nothing.
    ASSERT_TRUE(cancelled) << "the load showed its progress box";
    EXPECT_TRUE(Session().document() == before) << "the edit taken back";
    // Four default tracks and four slow ones put the added one at 9.
    EXPECT_EQ(dialog->control(FileBoxId(9)), nullptr) << "the track added for the crash went with it";
}

TEST_F(KitsWindow, SoundFromKitListsTheBeatsKitElseTheChosenOneAndSetsOneTrack)
{
    using Entries = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(SoundFromKit(2), (Entries{{"No kit chosen", false}, {"Kits...\tCtrl+K", true}}))
        << "no kit in the beat, and none chosen";

    platform::Dialog& kits = OpenKits();
    ClickKit(kits, "Test Kit");
    const BeatDocument before = Session().document();
    // The first entry is the kit's name, a disabled heading; the instruments follow in the kit's
    // order.
    const Entries listed{{"Test Kit", false}, {"Kick", true}, {"Snare", true}, {"Closed Hat", true}, {"Open Hat", true}, {"Crash", true}};
    EXPECT_EQ(SoundFromKit(2, "Crash"), listed);
    const BeatTrack& second = Shown().tracks[1];
    EXPECT_EQ(second.kit, "Test Kit");
    EXPECT_EQ(second.instrument, "Crash");
    EXPECT_EQ(second.file, "");
    // The track sent 38 before: the instrument brings its own note along with its sound.
    EXPECT_EQ(second.midiNote, 49) << "the instrument's note";
    EXPECT_EQ(Shown().tracks[0].file, before.beat.tracks[0].file) << "one track only";
    EXPECT_EQ(Session().undoText(), "Undo Track 2 sound from kit");

    // Another kit chosen: track 3's menu still lists the kit its neighbour plays, with that one checked
    // on track 2's.
    WriteKit(kitsFolder / "Other Kit", "Other Kit", {{.name = "Cowbell", .note = 56, .layers = {{.file = "bell.wav"}}}});
    Press(&kits, Qt::Key_Escape);
    OpenKits();
    ClickKit(kits, "Other Kit");
    // Other Kit is the chosen one, but track 2 plays Test Kit, and a kit already in the beat comes
    // first. Track 3 plays none of its instruments, so nothing is checked.
    EXPECT_EQ(SoundFromKit(3), listed);
    // Entry 0 is the heading, so the fifth instrument is at 5.
    EXPECT_EQ(SoundFromKit(2)[5], std::make_pair(std::string("Crash (checked)"), true));

    // Undo leaves no kit in the beat, so the menu falls back to the chosen one.
    Press(dialog.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(Session().document() == before);
    EXPECT_EQ(SoundFromKit(2)[0], std::make_pair(std::string("Other Kit"), false)) << "now the one chosen";
}

TEST_F(KitsWindow, ImportInstallsAnArchiveAndListsItsKitChosen)
{
    // Made outside the kits folder, so the kit cannot be listed until the import has installed it.
    const fs::path made = home.path / "made" / "Imported Kit";
    WriteKit(made, "Imported Kit", {{.name = "Tom", .note = 45, .layers = {{.file = "tom.wav"}}}});
    const fs::path archive = home.path / "Imported.h2drumkit";
    WriteKitArchive(archive, made);

    platform::Dialog& kits = OpenKits();
    const int listed = kits.listItemCount(IDC_KITS_LIST);
    ChooseInNextFileDialog(archive);
    PressButtonKeys(kits, Qt::Key_I, IDC_KITS_IMPORT);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    // Shows that the layers were unpacked too, under the folder named in the archive.
    EXPECT_TRUE(fs::exists(kitsFolder / "Imported Kit" / "tom.wav"));
    EXPECT_EQ(kits.listItemCount(IDC_KITS_LIST), listed + 1);
    QTreeWidgetItem* row = Row(kits, IDC_KITS_LIST, "Imported Kit");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(List(kits, IDC_KITS_LIST)->currentItem(), row) << "chosen";
    ASSERT_NE(ChosenKit(*dialog), nullptr);
    EXPECT_EQ(ChosenKit(*dialog)->name, "Imported Kit");
    EXPECT_EQ(kits.listItemCount(IDC_KIT_INSTRUMENTS), 1);

    // The same again is refused, in one box that says why, and the list stays.
    ChooseInNextFileDialog(archive);
    // The kit's folder is there from the first import, which is what the second one runs into.
    PressButtonKeys(kits, Qt::Key_I, IDC_KITS_IMPORT);
    ASSERT_EQ(TitlesOfBoxes(), std::vector<std::string>{"Import Kit"});
    EXPECT_EQ(kits.listItemCount(IDC_KITS_LIST), listed + 1);
    EXPECT_EQ(ChosenKit(*dialog)->name, "Imported Kit");
}

TEST_F(KitsWindow, OpenFolderTakesAKitAnywhereAndRefusesAFolderThatIsNone)
{
    platform::Dialog& kits = OpenKits();
    ClickKit(kits, "Test Kit");
    const int listed = kits.listItemCount(IDC_KITS_LIST);
    const BeatDocument before = Session().document();

    // The folder exists but has no drumkit.xml.
    const fs::path none = home.path / "not a kit";
    fs::create_directories(none);
    ChooseInNextFileDialog(none);
    PressButtonKeys(kits, Qt::Key_F, IDC_KITS_OPEN_FOLDER);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Open Kit Folder");
    // ReadDrumKit returns either the kit or the reason it could not be read. Asking it here keeps
    // the test right if the wording changes.
    EXPECT_EQ(boxes[0].text, std::get<std::string>(ReadDrumKit(none))) << "the reader's own words";
    EXPECT_EQ(kits.listItemCount(IDC_KITS_LIST), listed);
    EXPECT_EQ(ChosenKit(*dialog)->name, "Test Kit") << "the choice stays";
    EXPECT_TRUE(Session().document() == before);

    const fs::path far = home.path / "elsewhere" / "Far Kit";
    WriteKit(far, "Far Kit", {{.name = "Clap", .note = 39, .layers = {{.file = "clap.wav"}}}});
    ChooseInNextFileDialog(far);
    PressButtonKeys(kits, Qt::Key_F, IDC_KITS_OPEN_FOLDER);
    // Still the one box from the refused folder.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(kits.listItemCount(IDC_KITS_LIST), listed + 1);
    ASSERT_NE(ChosenKit(*dialog), nullptr);
    EXPECT_EQ(ChosenKit(*dialog)->name, "Far Kit");
    EXPECT_EQ(List(kits, IDC_KITS_LIST)->currentItem(), Row(kits, IDC_KITS_LIST, "Far Kit"));
    // It stays listed when the window is opened again; put onto the beat, it is named by its path.
    Press(&kits, Qt::Key_Escape);
    OpenKits();
    EXPECT_NE(Row(kits, IDC_KITS_LIST, "Far Kit"), nullptr);
    PressButtonKeys(kits, Qt::Key_U, IDC_KITS_USE);
    ASSERT_EQ(TrackCount(Shown()), 5) << "a note no track sends: a track added";
    // A kit outside the kits folder could not be found by its folder's name, so the track keeps
    // the full path, where Test Kit is kept by name alone.
    EXPECT_EQ(Shown().tracks[4].kit, far.string());
    EXPECT_EQ(Shown().tracks[4].instrument, "Clap");
}

// A kit that cannot be read when chosen says why once, however often it is chosen.
TEST_F(KitsWindow, AKitThatCannotBeReadIsSaidOnce)
{
    WriteKit(kitsFolder / "Other Kit", "Other Kit", {{.name = "Cowbell", .note = 56, .layers = {{.file = "bell.wav"}}}});
    platform::Dialog& kits = OpenKits();
    // Broken only after the window has listed it, so the row is still there to click and the
    // failure comes on reading the kit again.
    std::ofstream(testKit / kKitFileName) << "<drumkit_info><name>Test Kit"; // broken since it was listed
    ClickRow(kits, "Test Kit");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Kits");
    EXPECT_EQ(boxes[0].text, std::get<std::string>(ReadDrumKit(testKit)));
    EXPECT_EQ(ChosenKit(*dialog), nullptr);
    EXPECT_EQ(kits.listItemCount(IDC_KIT_INSTRUMENTS), 0);
    EXPECT_FALSE(kits.isControlEnabled(IDC_KITS_USE));
    // Moving to another kit first makes the next click a new choice of the broken one, and so a
    // new failure that must stay unsaid.
    ClickKit(kits, "Other Kit");
    ClickRow(kits, "Test Kit");
    EXPECT_EQ(boxes.size(), 1u) << "said once";
    EXPECT_EQ(ChosenKit(*dialog), nullptr);
}

TEST_F(KitsWindow, HearPlaysTheLayerOfVelocity100Tuned)
{
    UseOfflineAudio();
    platform::Dialog& kits = OpenKits();
    ClickKit(kits, "Test Kit");
    List(kits, IDC_KIT_INSTRUMENTS)->setFocus();
    Press(&kits, Qt::Key_Return); // on the kick, chosen first
    // A reference to the window state's own pointer, so the checks after the second hearing see
    // whatever it then holds.
    auto& preview = dialog->procedureState<MainWindowState>().preview;
    ASSERT_NE(preview, nullptr);
    // 100 / 127 is about 0.79, above the 0.5 where the hard layer begins.
    EXPECT_EQ(preview->fileName, (testKit / "kick-hard.wav").string()) << "100 / 127 is in the hard layer";
    ASSERT_EQ(preview->layers.size(), 1u);
    ASSERT_NE(preview->layers[0], nullptr);
    ASSERT_TRUE(preview->conversions[0].has_value());
    // The tunings add up: 3 + 1 = 4. The soft layer would have given -2 + 1 = -1.
    EXPECT_DOUBLE_EQ(preview->conversions[0]->shape.tune, 4.0) << "the layer's 3 and the instrument's 1";

    kits.selectListItem(IDC_KIT_INSTRUMENTS, 1);
    PressButtonKeys(kits, Qt::Key_H, IDC_KITS_HEAR);
    EXPECT_EQ(preview->fileName, (testKit / "snare.wav").string());
    ASSERT_TRUE(preview->conversions[0].has_value());
    // The snare has no tuning of its own, so this also shows that the kick's 4 does not carry
    // over.
    EXPECT_DOUBLE_EQ(preview->conversions[0]->shape.tune, 0.0);
}

TEST_F(KitsWindow, EveryControlIsNamedAndReachedByItsKeys)
{
    platform::Dialog& kits = OpenKits();
    const std::pair<int, const char*> named[] = {{IDC_KITS_LIST, "Kits"}, {IDC_KIT_INSTRUMENTS, "Instruments"}};
    for (const auto& [id, name] : named)
        EXPECT_EQ(kits.control(id)->accessibleName(), name);
    for (const int id : {IDC_KITS_USE, IDC_KITS_HEAR, IDC_KITS_OPEN_FOLDER, IDC_KITS_IMPORT})
        EXPECT_FALSE(kits.text(id).empty()) << id;
    ClickKit(kits, "Test Kit");

    // Tab walks them in order from the list; each label's mnemonic takes the focus to its list.
    const int order[] = {IDC_KITS_LIST, IDC_KIT_INSTRUMENTS, IDC_KITS_USE, IDC_KITS_HEAR, IDC_KITS_OPEN_FOLDER, IDC_KITS_IMPORT};
    kits.control(IDC_KITS_LIST)->setFocus();
    // Starts at 1, as the first control already has the focus and each Tab should reach the next.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        Press(&kits, Qt::Key_Tab);
        EXPECT_EQ(kits.focusedControl(), order[i]) << "after " << order[i - 1];
    }
    Press(&kits, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(kits.focusedControl(), IDC_KIT_INSTRUMENTS);
    Press(&kits, Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(kits.focusedControl(), IDC_KITS_LIST);

    // The arrows choose a kit; Return on it uses it.
    const int row = kits.selectedListItem(IDC_KITS_LIST);
    ASSERT_GE(row, 0);
    // On the top row Up has nowhere to go, so the direction depends on where Test Kit stands; the
    // opposite key then brings the choice back.
    Press(&kits, row == 0 ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_NE(ChosenKit(*dialog), nullptr);
    EXPECT_NE(ChosenKit(*dialog)->name, "Test Kit");
    Press(&kits, row == 0 ? Qt::Key_Up : Qt::Key_Down);
    EXPECT_EQ(ChosenKit(*dialog)->name, "Test Kit");
    // The focus is still on the list of kits, where Return uses the kit; on the instruments it
    // plays the chosen one.
    Press(&kits, Qt::Key_Return);
    EXPECT_EQ(Shown().tracks[0].kit, "Test Kit");
}

} // namespace
