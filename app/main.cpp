#include "CommandLine.h"

#include "audio/SoundKit.h"
#include "resources/Templates.h"
#include "sequencer/PatternExport.h"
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
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>


namespace {

std::vector<std::string> Arguments(int argc, char** argv)
{
    return {argv + 1, argv + argc};
}

bool WindowSystemReachable()
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// Renders a pattern with no display and no sound device: nothing printed on success, one line on
// standard error saying what failed otherwise.
int ExportFromCommandLine(const CommandLine& line)
{
    const auto read = ReadPattern(*line.patternFile);
    if (const auto* reason = std::get_if<std::string>(&read)) {
        std::fprintf(stderr, "tamboro: cannot open %s: %s\n", line.patternFile->c_str(), reason->c_str());
        return 1;
    }
    const std::string failure = ExportPattern(std::get<Pattern>(read), line.exportFile, line.loops);
    if (!failure.empty()) {
        std::fprintf(stderr, "tamboro: %s\n", failure.c_str());
        return 1;
    }
    return 0;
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
    } else if (early.action == CommandLine::Action::Export) {
        return ExportFromCommandLine(early);
    } else if (early.action == CommandLine::Action::Refuse && !WindowSystemReachable()) {
        // Without a window system there are no window-system options to take first.
        std::fprintf(stderr, "tamboro: %s\n%s", early.problem.c_str(), Usage().c_str());
        return 2;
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
