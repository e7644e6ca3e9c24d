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
    platform::WindowServices realServices;

    void SetUp() override
    {
        g_engine = engine.get();
        realServices = platform::InstallWindowServices({});
        platform::InstallWindowServices({
            .isChecked = realServices.isChecked,
            .messageBox =
                [this](platform::Dialog* owner, const std::string& text, const std::string& title) {
                    boxes.push_back({owner, text, title});
                    if (onBox)
                        onBox(boxes.back());
                },
        });
        dialog.reset(platform::Dialog::CreateModeless(MainDialogTemplate(), MainDlgProc));
        engine->dialog = dialog.get();
        dialog->showWindow();
        PutDefaults(*dialog);
        engine->tickFrequency = platform::TickFrequency();
        engine->lastStepTicks = platform::Now();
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

    void Click(int id) { dialog->sendCommand(id); }
};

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
