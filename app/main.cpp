#include "CommandLine.h"

#include "audio/SoundKit.h"
#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "ui/DialogProcs.h"
#include "ui/PatternCommands.h"
#include "ui/StepClockThread.h"

#include "platform/Clock.h"
#include "platform/qt/Application.h"
#include "platform/qt/Dialog.h"

#include <QIcon>
#include <QPixmap>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>


namespace {

std::vector<std::string> Arguments(int argc, char** argv)
{
    return {argv + 1, argv + argc};
}

} // namespace

int main(int argc, char** argv)
{
    // Help and the version need no display: answer them before the window system is asked for.
    if (const CommandLine early = ParseCommandLine(Arguments(argc, argv)); early.action == CommandLine::Action::Help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    } else if (early.action == CommandLine::Action::Version) {
        std::printf("tamboro %s\n", TAMBORO_VERSION);
        return 0;
    }
    platform::Application application(argc, argv); // takes the window system's own options
    const CommandLine line = ParseCommandLine(Arguments(argc, argv));
    if (line.action == CommandLine::Action::Refuse) {
        std::fprintf(stderr, "tamboro: %s\n%s", line.problem.c_str(), Usage().c_str());
        return 2;
    }
    QApplication::setWindowIcon(QIcon(QPixmap(ApplicationIconXpm())));

    auto engine = std::make_unique<DrumEngine>();
    g_engine = engine.get();
    engine->soundKitFolders = KitFoldersBeside(QCoreApplication::applicationDirPath().toStdString());
    InitAudio(*engine);

    std::unique_ptr<platform::Dialog> dialog(platform::Dialog::CreateModeless(MainDialogTemplate(), MainDlgProc));
    engine->dialog = dialog.get();
    dialog->showWindow();
    PutDefaults(*dialog);
    if (line.patternFile)
        OpenPatternFile(*dialog, *line.patternFile); // a file that fails shows its box over the defaults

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
