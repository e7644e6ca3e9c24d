// File names that are not UTF-8 in the real window: dropped, opened, saved and loaded by their bytes,
// and shown with U+FFFD in place of each stray byte.
#include "MainWindowFixture.h"

#include "ui/PatternCommands.h"
#include "sequencer/PatternFile.h"

#include "../ClickFile.h"
#include "../FileNameCases.h"
#include "../TempFolder.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>

namespace {

namespace fs = std::filesystem;

// Drops one file on control `id` as a file manager sends it: a URI list whose path is the name's bytes,
// percent-encoded.
void DropBytes(platform::Dialog& window, int id, const fs::path& file)
{
    QMimeData data;
    data.setData("text/uri-list", "file://" + QByteArray::fromStdString(file.native()).toPercentEncoding("/") + "\r\n");
    const QPoint at = id == 0 ? QPoint(window.width() - 3, window.height() - 3) : window.control(id)->geometry().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
}

using FileNamesWindow = MainWindow;

TEST_F(FileNamesWindow, ASoundAndAPatternNamedInAnyBytesAreDroppedLoadedSavedAndOpened)
{
    std::string reason;
    ASSERT_EQ(audio::AudioEngine::Create(engine->audio, reason), audio::kAudioOk) << reason;
    ASSERT_EQ(engine->audio->createOfflineMasteringVoice(engine->masterVoice, 48000, 2), audio::kAudioOk);
    engine->outputKind = audio::OutputKind::Jack; // a dropped sound is loaded at once
    for (const FileNameCase& name : FileNameCases()) {
        SCOPED_TRACE(name.label);
        TempFolder folder;
        const fs::path sound = folder.path / (name.bytes + ".wav");
        WriteClick(sound);
        PutDefaults(*dialog);
        engine->slots[0]->voice = nullptr;

        DropBytes(*dialog, IDC_FILE1, sound);
        const auto* box = qobject_cast<QLineEdit*>(dialog->control(IDC_FILE1));
        EXPECT_EQ(box->text().toStdString(), (folder.path / (name.shown + ".wav")).native()) << "shown with U+FFFD";
        EXPECT_EQ(dialog->text(IDC_FILE1), sound.native()) << "kept as bytes";
        EXPECT_NE(engine->slots[0]->voice, nullptr) << "the sound loaded";
        EXPECT_EQ(engine->slots[0]->fileName, sound.native());

        const fs::path pattern = folder.path / (name.bytes + ".tamboro");
        ASSERT_TRUE(SavePatternFile(*dialog, pattern));
        EXPECT_EQ(dialog->title(), name.shown + ".tamboro - Tamboro 3");
        const auto read = ReadPattern(pattern);
        ASSERT_TRUE(std::holds_alternative<Beat>(read)) << std::get<std::string>(read);
        EXPECT_EQ(std::get<Beat>(read).tracks[0].file, sound.native());

        PutDefaults(*dialog);
        ASSERT_TRUE(OpenPatternFile(*dialog, pattern));
        EXPECT_EQ(dialog->text(IDC_FILE1), sound.native());
        PutDefaults(*dialog);
        DropBytes(*dialog, 0, pattern);
        EXPECT_EQ(dialog->title(), name.shown + ".tamboro - Tamboro 3") << "a dropped pattern opens";
        EXPECT_EQ(dialog->text(IDC_FILE1), sound.native());

        ASSERT_FALSE(OpenPatternFile(*dialog, folder.path / (name.bytes + "-gone.tamboro")));
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, "Cannot open " + (folder.path / (name.shown + "-gone.tamboro")).native() + ":\nno such file");
        boxes.clear();
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

// What the box shows stands for the bytes only while it is unchanged: an edit is the text typed, and
// undoing it brings the bytes back.
TEST_F(FileNamesWindow, AnEditedBoxIsWhatItShowsAndUndoBringsTheBytesBack)
{
    TempFolder folder;
    const fs::path sound = folder.path / "p\xff\xfe.wav";
    WriteClick(sound);
    Beat pattern;
    pattern.tracks[1].file = sound.native();
    ASSERT_EQ(WritePattern(pattern, folder.path / "beat.tamboro", folder.path), "");
    ASSERT_TRUE(OpenPatternFile(*dialog, folder.path / "beat.tamboro"));
    ASSERT_EQ(dialog->text(IDC_FILE2), sound.native());
    TypeInto(*dialog, IDC_FILE2, "typed.wav");
    EXPECT_EQ(dialog->text(IDC_FILE2), "typed.wav");
    QTest::keyClick(dialog.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dialog->text(IDC_FILE2), sound.native());

    auto* box = qobject_cast<QLineEdit*>(dialog->control(IDC_FILE2));
    box->setText(box->text() + "x");
    EXPECT_EQ(dialog->text(IDC_FILE2), (folder.path / "p\xef\xbf\xbd\xef\xbf\xbd.wavx").native());
}

// Qt's dialog lists no name that is not UTF-8; Browse says how many it leaves out, of the files its
// filter shows and of the folders.
TEST_F(FileNamesWindow, BrowseSaysHowManyNamesItCannotList)
{
    TempFolder folder;
    TempFolder plain;
    for (const char* name : {"ok.wav", "p\xff\xfe.wav", "c\x80x.WAV", "other\xff.txt"})
        WriteClick(folder.path / name);
    fs::create_directory(folder.path / "d\xc0\xaf");
    WriteClick(plain.path / "ok.wav");
    struct Seen {
        QString inFolder;
        bool hiddenInPlain = false;
    } seen;
    WhenShown<QFileDialog>([&](QFileDialog* browse) {
        browse->setDirectory(QString::fromStdString(folder.path.native()));
        auto* note = browse->findChild<QLabel*>("unlistedNames");
        ASSERT_NE(note, nullptr);
        seen.inFolder = note->isHidden() ? QString() : note->text();
        browse->setDirectory(QString::fromStdString(plain.path.native()));
        seen.hiddenInPlain = note->isHidden();
        browse->reject();
    });
    Click(IDC_BROWSE1);
    EXPECT_EQ(seen.inFolder.toStdString(), "3 more here are not listed: their names are not UTF-8. Drop them on the window instead.");
    EXPECT_TRUE(seen.hiddenInPlain);
}

} // namespace
