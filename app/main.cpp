#include "CommandLine.h"

#include "audio/SoundKit.h"
#include "resources/Templates.h"
#include "sequencer/MidiFileImport.h"
#include "sequencer/PatternExport.h"
#include "sequencer/MidiFileExport.h"
#include "sequencer/StemExport.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "ui/DialogProcs.h"
#include "ui/PatternCommands.h"
#include "app/FollowThread.h"
#include "app/StepClockThread.h"

#include "platform/Clock.h"
#include "platform/FileNames.h"
#include "platform/qt/Application.h"
#include "platform/qt/Dialog.h"

#include <QIcon>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>


namespace {

std::vector<std::string> Arguments(int argc, char** argv)
{
    return {argv + 1, argv + argc};
}

// The folder of the running executable, without asking Qt, which needs an application object.
std::filesystem::path ExecutableFolder()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

std::filesystem::path WorkingFolder()
{
    std::error_code noWorkingFolder;
    return std::filesystem::current_path(noWorkingFolder);
}

bool IsPatternFileName(const std::filesystem::path& file)
{
    return platform::LowercaseExtension(file) == ".tamboro";
}

// The beat a file on the command line holds: a pattern file read, or a MIDI file imported, its sounds
// found as the window finds them; what an import left out is said on standard error, once.
std::variant<Beat, std::string> ReadBeatFile(const std::filesystem::path& file, const std::vector<std::filesystem::path>& kitFolders)
{
    if (!IsMidiFileName(file))
        return ReadPattern(file, kitFolders);
    auto imported = ImportMidiFile(file);
    if (auto* reason = std::get_if<std::string>(&imported))
        return std::move(*reason);
    MidiImport& import = std::get<MidiImport>(imported);
    if (!import.notice.empty())
        std::fprintf(stderr, "tamboro: %s: %s\n", platform::ShownName(file.native()).c_str(), import.notice.c_str());
    for (BeatTrack& track : import.beat.tracks) {
        if (!track.file.empty())
            track.file = ResolveSoundFile(track.file, WorkingFolder(), kitFolders);
    }
    return std::move(import.beat);
}

// Renders a pattern with no display and no sound device: nothing printed on success, one line on
// standard error saying what failed otherwise.
int ExportFromCommandLine(const CommandLine& line)
{
    const std::vector<std::filesystem::path> kitFolders = KitFoldersBeside(ExecutableFolder());
    const auto read = ReadBeatFile(*line.patternFile, kitFolders);
    if (const auto* reason = std::get_if<std::string>(&read)) {
        std::fprintf(stderr, "tamboro: cannot open %s: %s\n", platform::ShownName(*line.patternFile).c_str(),
                     platform::ShownName(*reason).c_str());
        return 1;
    }
    Beat pattern = std::get<Beat>(read);
    if (line.pattern) {
        if (*line.pattern > PatternCount(pattern)) {
            std::fprintf(stderr, "tamboro: %s holds no pattern %d: its patterns are 1 to %d\n",
                         platform::ShownName(*line.patternFile).c_str(),
                         *line.pattern, PatternCount(pattern));
            return 1;
        }
        pattern = BeatAlone(pattern, *line.pattern - 1);
    }
    const int loops = line.loops.value_or(pattern.song.empty() ? kDefaultExportLoops : kDefaultSongExportLoops);
    std::string failure;
    if (IsPatternFileName(line.exportFile)) {
        if (const std::string reason = WritePattern(pattern, line.exportFile, WorkingFolder(), kitFolders); !reason.empty())
            failure = "cannot write " + line.exportFile + ": " + reason;
    } else {
        const auto exporter = IsMidiFileName(line.exportFile) ? ExportMidiFile : line.stems ? ExportStems : ExportPattern;
        failure = exporter(pattern, line.exportFile, loops, {.patternFile = *line.patternFile});
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "tamboro: %s\n", platform::ShownName(failure).c_str()); // it may name a file
        return 1;
    }
    return 0;
}

// What the window needs when the window system cannot start, in one line, as scripts/run says it.
std::string NoDisplayLine()
{
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::string what = "DISPLAY is not set";
    if (platform != nullptr && *platform != '\0')
        what = std::string("the window system QT_QPA_PLATFORM=") + platform + " cannot start";
    else if (display != nullptr && *display != '\0')
        what = std::string("the display ") + display + " does not answer";
    return "tamboro: the window needs a display, and " + what +
           ": start it inside a desktop session, over ssh -X, or as xvfb-run -a tamboro (--export needs none)";
}

} // namespace

int main(int argc, char** argv)
{
    // The whole command line is judged before the window system is asked for: a usage error or an
    // export must work with any display, or none.
    const CommandLine line = ParseCommandLine(Arguments(argc, argv));
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(Usage().c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::printf("tamboro %s\n", TAMBORO_VERSION);
        return 0;
    case CommandLine::Action::Export:
        return ExportFromCommandLine(line);
    case CommandLine::Action::Refuse:
        std::fprintf(stderr, "tamboro: %s\n%s", platform::ShownName(line.problem).c_str(), Usage().c_str());
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    platform::Application application(argc, argv, NoDisplayLine()); // takes the window system's own options
    QApplication::setWindowIcon(QIcon(QPixmap(ApplicationIconXpm())));

    auto engine = std::make_unique<DrumEngine>();
    g_engine = engine.get();
    engine->soundKitFolders = KitFoldersBeside(ExecutableFolder()); // as bytes: Qt's text of a folder may name another
    engine->outputKind = line.audio;
    engine->sync = line.sync;
    engine->jackOutputs = line.jackOutputs;
    InitAudio(*engine);

    std::unique_ptr<platform::Dialog> dialog(platform::Dialog::CreateModeless(MainDialogTemplate(), MainDlgProc));
    engine->dialog = dialog.get();
    dialog->showWindow();
    PutDefaults(*dialog);
    if (line.patternFile)
        OpenPatternFile(*dialog, *line.patternFile); // a file that fails shows its box over the defaults
    ReadyForOtherPrograms(*dialog);
    const bool follows = engine->outputKind == audio::OutputKind::Jack; // the follower takes midi_in and the transport

    {
        StepClockThread stepClock;
        std::optional<FollowThread> follower;
        if (follows)
            follower.emplace();
        while (!engine->quit.load())
            platform::WaitForEvents();
    }
    dialog.reset();
    engine.reset();
    g_engine = nullptr;
    return 0;
}
