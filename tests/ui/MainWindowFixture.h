#pragma once

#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "ui/DialogProcs.h"

#include "platform/WindowServices.h"
#include "platform/qt/Application.h"
#include "platform/qt/Dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct ShownBox {
    platform::Dialog* owner;
    std::string text;
    std::string title;
};

// The main window as start-up leaves it, on a fresh engine with no audio. Boxes are recorded
// instead of shown unless a test lets them through.
class MainWindow : public testing::Test {
protected:
    std::unique_ptr<DrumEngine> engine = std::make_unique<DrumEngine>();
    std::unique_ptr<platform::Dialog> dialog;
    std::vector<ShownBox> boxes;
    std::function<void(const ShownBox&)> onBox; // runs while the box would be open
    std::vector<std::string> saveQuestions;      // "Save changes to ...?" as asked
    platform::SaveChoice saveAnswer = platform::SaveChoice::Cancel;
    platform::WindowServices realServices;

    void SetUp() override
    {
        g_engine = engine.get();
        realServices = platform::InstallWindowServices({});
        platform::InstallWindowServices({
            .messageBox =
                [this](platform::Dialog* owner, const std::string& text, const std::string& title) {
                    boxes.push_back({owner, text, title});
                    if (onBox)
                        onBox(boxes.back());
                },
            .askToSave =
                [this](platform::Dialog*, const std::string& text, const std::string&) {
                    saveQuestions.push_back(text);
                    return saveAnswer;
                },
        });
        dialog.reset(platform::Dialog::CreateModeless(MainDialogTemplate(), MainDlgProc));
        engine->dialog = dialog.get();
        dialog->showWindow();
        PutDefaults(*dialog);
    }

    void TearDown() override
    {
        platform::InstallWindowServices(realServices);
        dialog.reset();
        engine.reset();
        g_engine = nullptr;
    }

    // Lets real boxes show, for tests of the boxes themselves.
    void UseRealBoxes() { platform::InstallWindowServices(realServices); }

    // Clicks a push button as the mouse does: a disabled one ignores it, and the command travels through
    // the button's own signal. Commands without a button (the close box's) go straight in.
    void Click(int id)
    {
        if (auto* button = qobject_cast<QPushButton*>(dialog->control(id)))
            QTest::mouseClick(button, Qt::LeftButton);
        else
            dialog->sendCommand(id);
    }
};

// Erases what box `id` of `window` holds, types `text` and presses Return, as a person does: a number
// box takes what is typed on Return.
inline void TypeInto(platform::Dialog& window, int id, const QString& text)
{
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    window.control(id)->setFocus();
    QTest::keyClick(window.control(id), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(window.control(id), text);
    QTest::keyClick(window.control(id), Qt::Key_Return);
}

// Waits for `done` on a UI thread that takes no events meanwhile, as in a long command handler; false
// when it has not come after a generous deadline.
inline bool WaitWithoutEvents(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `act` on the first visible top-level widget of type T, once one shows.
template <typename T, typename Act>
void WhenShown(Act act)
{
    QTimer::singleShot(5, [act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* shown = qobject_cast<T*>(widget); shown != nullptr && shown->isVisible()) {
                act(shown);
                return;
            }
        }
        WhenShown<T>(act);
    });
}

// Presses OK on the next box or dialog other than the main window, once one is open. Gives up after
// a few seconds, and with the main window, so a search left over never closes a later test's box.
inline void DismissNextBox(QWidget* mainWindow, std::chrono::milliseconds after = std::chrono::milliseconds(0),
                           std::chrono::steady_clock::time_point giveUp = std::chrono::steady_clock::now() +
                                                                         std::chrono::seconds(5))
{
    QTimer::singleShot(after, mainWindow, [mainWindow, giveUp] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget == mainWindow || !widget->isVisible())
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                box->accept();
                return;
            }
            if (auto* about = dynamic_cast<platform::Dialog*>(widget)) {
                about->sendCommand(IDOK);
                return;
            }
        }
        if (std::chrono::steady_clock::now() < giveUp)
            DismissNextBox(mainWindow, std::chrono::milliseconds(5), giveUp);
    });
}
