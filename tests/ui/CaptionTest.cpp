// Every caption whole: each label, check box and button of every window shows its whole caption in the
// room its control gives it, measured with the control's own font and style. scripts/test runs it at
// the default scale and at 1.5 times (QT_SCALE_FACTOR).
#include "MainWindowFixture.h"

#include "ui/KitsWindow.h"
#include "ui/MainWindowState.h"
#include "ui/MixerWindow.h"
#include "ui/SongWindow.h"
#include "ui/StepEditor.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <string>
#include <vector>

namespace {

// The caption without its mnemonic's marker.
QString Shown(QString text)
{
    return text.remove(QRegularExpression("&(?!&)"));
}

// The captions of `window` that do not fit their controls, as "text: needs N, has M".
std::vector<std::string> CutCaptions(QWidget& window)
{
    std::vector<std::string> cut;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window))
            continue;
        int needed = 0;
        int room = 0;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty() && !label->wordWrap() &&
                                                          !label->text().contains('\n')) {
            text = Shown(label->text());
            needed = label->fontMetrics().horizontalAdvance(text);
            room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
        } else if (auto* box = qobject_cast<QCheckBox*>(widget); box != nullptr && !box->text().isEmpty()) {
            text = Shown(box->text());
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            needed = box->fontMetrics().horizontalAdvance(text);
            room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
        } else if (auto* button = qobject_cast<QPushButton*>(widget); button != nullptr && !button->text().isEmpty()) {
            text = Shown(button->text());
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            option.rect = button->rect();
            needed = button->fontMetrics().horizontalAdvance(text);
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        } else {
            continue;
        }
        if (needed > room)
            cut.push_back(text.toStdString() + ": needs " + std::to_string(needed) + ", has " + std::to_string(room));
    }
    return cut;
}

using Captions = MainWindow;

TEST_F(Captions, EveryCaptionOfEveryWindowIsWhole)
{
    auto& state = dialog->procedureState<MainWindowState>();
    OpenMixer(*dialog);
    OpenSongWindow(*dialog);
    OpenStepEditor(*dialog, CellId(1, 0));
    OpenKitsWindow(*dialog);
    std::unique_ptr<platform::Dialog> about(platform::Dialog::CreateModeless(AboutDialogTemplate(), AboutDlgProc));
    about->showWindow();
    const std::pair<const char*, QWidget*> windows[] = {
        {"the main window", dialog.get()}, {"the Mixer", state.mixer.get()}, {"the Song window", state.songWindow.get()},
        {"the step editor", state.stepEditor.get()}, {"the Kits window", state.kitsWindow.get()},
        {"the About box", about.get()}};
    for (const auto& [name, window] : windows) {
        SCOPED_TRACE(name);
        for (const std::string& cut : CutCaptions(*window))
            ADD_FAILURE() << "a caption cut: " << cut;
    }
    about->destroyWindow();
}

} // namespace
