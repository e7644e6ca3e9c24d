#include "audio/SoundKit.h"
#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "ui/DialogProcs.h"
#include "ui/StepClockThread.h"

#include "platform/Clock.h"
#include "platform/qt/Application.h"
#include "platform/qt/Dialog.h"

#include <QIcon>
#include <QPixmap>

#include <memory>


int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    QApplication::setWindowIcon(QIcon(QPixmap(ApplicationIconXpm())));

    auto engine = std::make_unique<DrumEngine>();
    g_engine = engine.get();
    engine->soundKitFolders = KitFoldersBeside(QCoreApplication::applicationDirPath().toStdString());
    InitAudio(*engine);

    std::unique_ptr<platform::Dialog> dialog(platform::Dialog::CreateModeless(MainDialogTemplate(), MainDlgProc));
    engine->dialog = dialog.get();
    dialog->showWindow();
    PutDefaults(*dialog);

    engine->tickFrequency = platform::TickFrequency();
    engine->nowTicks.store(platform::Now());
    engine->lastStepTicks.store(engine->nowTicks.load());

    {
        StepClockThread stepClock;
        while (!engine->quit.load())
            platform::WaitForEvents();
    }
    dialog.reset();
    engine.reset();
    g_engine = nullptr;
    return 0;
}
