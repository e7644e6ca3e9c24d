#include "PatternCommands.h"

#include "DialogProcs.h"
#include "MainWindowState.h"

#include "audio/SoundKit.h"
#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/PatternExport.h"

#include "platform/WindowServices.h"
#include "platform/qt/Application.h"

#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Tamboro 3";
const std::vector<platform::FileFilter> kPatternFilter{{.name = "Tamboro Patterns", .pattern = "*.tamboro"}};

fs::path WorkingFolder()
{
    std::error_code noWorkingFolder;
    return fs::current_path(noWorkingFolder);
}

std::vector<fs::path> KitFolders()
{
    return g_engine != nullptr ? g_engine->soundKitFolders : std::vector<fs::path>{};
}

} // namespace

Pattern PatternFromWindow(platform::Dialog& dialog)
{
    Pattern pattern;
    pattern.tempo = ReadNumber(dialog.text(IDC_BPM));
    pattern.length = ReadNumber(dialog.text(IDC_BEATS));
    pattern.resolution = dialog.selectedListItem(IDC_RESOLUTION);
    const auto kitFolders = KitFolders();
    for (int track = 1; track <= kTrackCount; ++track) {
        Pattern::Track& saved = pattern.tracks[static_cast<std::size_t>(track - 1)];
        saved.file = ResolveSoundFile(dialog.text(kTrackControls[track - 1].fileBox), WorkingFolder(), kitFolders);
        for (int step = 0; step < kStepsPerRow; ++step)
            saved.steps[static_cast<std::size_t>(step)] = dialog.isChecked(CellId(track, step));
    }
    return pattern;
}

void ShowPattern(platform::Dialog& dialog, const Pattern& pattern)
{
    dialog.setText(IDC_BPM, std::to_string(pattern.tempo));
    dialog.setText(IDC_BEATS, std::to_string(pattern.length));
    dialog.selectListItem(IDC_RESOLUTION, pattern.resolution);
    for (int track = 1; track <= kTrackCount; ++track) {
        const Pattern::Track& shown = pattern.tracks[static_cast<std::size_t>(track - 1)];
        dialog.setText(kTrackControls[track - 1].fileBox, shown.file);
        for (int step = 0; step < kStepsPerRow; ++step)
            dialog.setChecked(CellId(track, step), shown.steps[static_cast<std::size_t>(step)]);
    }
}

bool OpenPatternFile(platform::Dialog& dialog, const fs::path& file)
{
    const auto read = ReadPattern(file, KitFolders());
    if (const auto* reason = std::get_if<std::string>(&read)) {
        platform::ShowMessageBox(&dialog, "Cannot open " + file.string() + ":\n" + *reason, "Open Pattern");
        return false;
    }
    ShowPattern(dialog, std::get<Pattern>(read));
    std::error_code error;
    dialog.procedureState<MainWindowState>().patternFile = fs::absolute(file, error);
    ShowTitle(dialog);
    return true;
}

bool SavePatternFile(platform::Dialog& dialog, const fs::path& file)
{
    const std::string reason = WritePattern(PatternFromWindow(dialog), file, WorkingFolder(), KitFolders());
    if (!reason.empty()) {
        platform::ShowMessageBox(&dialog, "Cannot save " + file.string() + ":\n" + reason, "Save Pattern");
        return false;
    }
    std::error_code error;
    dialog.procedureState<MainWindowState>().patternFile = fs::absolute(file, error);
    ShowTitle(dialog);
    return true;
}

void OpenPatternCommand(platform::Dialog& dialog)
{
    if (g_engine != nullptr && g_engine->playing.load())
        return; // opening changes the inputs that are locked while playing
    if (const auto file = platform::OpenFileDialog(&dialog, kPatternFilter))
        OpenPatternFile(dialog, *file);
}

void SavePatternCommand(platform::Dialog& dialog, bool askForName)
{
    const auto& current = dialog.procedureState<MainWindowState>().patternFile;
    if (current && !askForName) {
        SavePatternFile(dialog, *current);
        return;
    }
    if (const auto file = platform::SaveFileDialog(&dialog, kPatternFilter, "tamboro"))
        SavePatternFile(dialog, *file);
}

void ExportCommand(platform::Dialog& dialog)
{
    if (g_engine != nullptr && g_engine->playing.load())
        return;
    const std::vector<platform::FileFilter> filters{{.name = "WAV Files", .pattern = "*.wav"},
                                                    {.name = "FLAC Files", .pattern = "*.flac"}};
    const auto file = platform::SaveFileDialog(&dialog, filters, "wav");
    if (!file)
        return;
    const std::string failure = ExportPattern(PatternFromWindow(dialog), *file, kDefaultExportLoops);
    if (!failure.empty())
        platform::ShowMessageBox(&dialog, "Cannot export " + *file + ":\n" + failure, "Export Audio");
}

void ShowTitle(platform::Dialog& dialog)
{
    const auto& file = dialog.procedureState<MainWindowState>().patternFile;
    dialog.setTitle(file ? file->filename().string() + " - " + kTitle : std::string(kTitle));
}
