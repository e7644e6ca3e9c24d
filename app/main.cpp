#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"
#include "ui/DialogProcs.h"

#include "platform/Clock.h"
#include "platform/qt/Application.h"
#include "platform/qt/Dialog.h"

#include <QIcon>
#include <QPixmap>

#include <atomic>
#include <memory>
#include <thread>


int main(int argc, char** argv)
{
    platform::Application application(argc, argv);
    QApplication::setWindowIcon(QIcon(QPixmap(ApplicationIconXpm())));

    auto engine = std::make_unique<DrumEngine>();
    g_engine = engine.get();
    InitAudio(*engine);

    std::unique_ptr<platform::Dialog> dialog(platform::Dialog::CreateModeless(MainDialogTemplate(), MainDlgProc));
    engine->dialog = dialog.get();
    dialog->showWindow();
    PutDefaults(*dialog);

    engine->tickFrequency = platform::TickFrequency();
    engine->nowTicks.store(platform::Now());
    engine->lastStepTicks.store(engine->nowTicks.load());

    std::atomic<bool> clockEnded = false;
    std::thread stepClock([&clockEnded] {
        StepThread();
        clockEnded.store(true);
    });

    while (!engine->quit.load())
        platform::WaitForEvents();

    // The clock may be waiting for a cell's answer: keep answering until it has returned.
    engine->WakeClock();
    platform::ProcessEventsUntil([&clockEnded] { return clockEnded.load(); });
    stepClock.join();
    dialog.reset();
    engine.reset();
    g_engine = nullptr;
    return 0;
}
