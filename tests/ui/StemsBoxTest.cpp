// Ctrl+E's Stems box on the real file dialog: offered for the audio types, greyed for MIDI, and
// remembered from one export to the next.
#include "MainWindowFixture.h"

#include "../TempFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>

#include <filesystem>

#include <sndfile.h>

namespace {

namespace fs = std::filesystem;

class StemsBox : public MainWindow {
protected:
    TempFolder folder;

    // Exports through the dialog as a person does: `act` on its Stems box first, then the name typed
    // and Save pressed. Whether the box was there, and checked, when the dialog opened.
    std::optional<bool> Export(const fs::path& name, const std::function<void(QFileDialog&, QCheckBox&)>& act)
    {
        std::optional<bool> shownChecked;
        WhenShown<QFileDialog>([&](QFileDialog* fileDialog) {
            QCheckBox* box = nullptr;
            for (auto* candidate : fileDialog->findChildren<QCheckBox*>()) {
                if (candidate->accessibleName() == "Stems")
                    box = candidate;
            }
            if (box == nullptr) {
                fileDialog->reject();
                return;
            }
            shownChecked = box->isChecked();
            act(*fileDialog, *box);
            if (auto* edit = fileDialog->findChild<QLineEdit*>("fileNameEdit"))
                edit->setText(QString::fromStdString(name.string()));
            QMetaObject::invokeMethod(fileDialog, "accept", Qt::DirectConnection);
        });
        dialog->sendCommand(IDM_EXPORT);
        return shownChecked;
    }
};

TEST_F(StemsBox, CheckedItWritesEachTrackBesideTheMixAndIsRememberedNextTime)
{
    const fs::path tick = folder.path / "tick.wav";
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* sound = sf_open(tick.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr);
    const short samples[8] = {9000};
    sf_write_short(sound, samples, 8);
    sf_close(sound);
    dialog->setText(IDC_FILE1, tick.string());

    // Greyed while the MIDI type is chosen, offered again under WAV; unchecked the first time.
    std::vector<bool> enabled;
    const auto first = Export(folder.path / "beat.wav", [&](QFileDialog& fileDialog, QCheckBox& box) {
        for (int type : {2, 1, 0}) {
            fileDialog.selectNameFilter(fileDialog.nameFilters().at(type));
            enabled.push_back(box.isEnabled());
        }
        box.setChecked(true);
    });
    ASSERT_EQ(first, std::optional(false)) << "the dialog has a Stems box";
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_TRUE(fs::exists(folder.path / "beat.wav"));
    EXPECT_TRUE(fs::exists(folder.path / "beat-01-tick.wav"));

    // The next export offers it checked; left unchecked, the mix comes alone.
    const auto second = Export(folder.path / "again.wav", [](QFileDialog&, QCheckBox& box) { box.setChecked(false); });
    EXPECT_EQ(second, std::optional(true));
    EXPECT_TRUE(fs::exists(folder.path / "again.wav"));
    EXPECT_FALSE(fs::exists(folder.path / "again-01-tick.wav"));
    EXPECT_EQ(Export(folder.path / "third.wav", [](QFileDialog&, QCheckBox&) {}), std::optional(false));
}

} // namespace
