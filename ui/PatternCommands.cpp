#include "PatternCommands.h"

#include "DialogProcs.h"
#include "MainWindowState.h"
#include "WindowPattern.h"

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

bool OpenPatternFile(platform::Dialog& dialog, const fs::path& file)
{
    const auto read = ReadPattern(file, KitFolders());
    if (const auto* reason = std::get_if<std::string>(&read)) {
        platform::ShowMessageBox(&dialog, "Cannot open " + file.string() + ":\n" + *reason, "Open Pattern");
        return false;
    }
    auto& state = dialog.procedureState<MainWindowState>();
    state.showingPattern = true;
    ShowPattern(dialog, std::get<Pattern>(read));
    state.showingPattern = false;
    std::error_code error;
    state.patternFile = fs::absolute(file, error);
    state.patternInFile = PatternFromWindow(dialog);
    state.changedSinceSaved = false;
    if (state.history)
        state.history->restart(); // a file opened starts a history of its own
    ShowTitle(dialog);
    return true;
}

bool SavePatternFile(platform::Dialog& dialog, const fs::path& file)
{
    const Pattern pattern = PatternFromWindow(dialog);
    const std::string reason = WritePattern(pattern, file, WorkingFolder(), KitFolders());
    if (!reason.empty()) {
        platform::ShowMessageBox(&dialog, "Cannot save " + file.string() + ":\n" + reason, "Save Pattern");
        return false;
    }
    auto& state = dialog.procedureState<MainWindowState>();
    std::error_code error;
    state.patternFile = fs::absolute(file, error);
    state.patternInFile = pattern;
    state.changedSinceSaved = false;
    ShowTitle(dialog);
    return true;
}

void OpenPatternCommand(platform::Dialog& dialog)
{
    if (g_engine != nullptr && g_engine->playing.load())
        return; // opening changes the inputs that are locked while playing
    if (const auto file = platform::OpenFileDialog(&dialog, kPatternFilter); file && OpenPatternFile(dialog, *file))
        ReadyForOtherPrograms(dialog);
}

void SavePatternCommand(platform::Dialog& dialog, bool askForName)
{
    const auto& current = dialog.procedureState<MainWindowState>().patternFile;
    if (current && !askForName) {
        SavePatternFile(dialog, *current);
        return;
    }
    if (const auto file = platform::SaveFileDialog(&dialog, kPatternFilter))
        SavePatternFile(dialog, *file);
}

namespace {

// What the window exports: its song once through in song mode, else the pattern shown four times.
std::pair<Pattern, int> WhatToExport(platform::Dialog& dialog)
{
    const auto& state = dialog.procedureState<MainWindowState>();
    const Pattern pattern = PatternFromWindow(dialog);
    if (state.playSong && !state.song.empty())
        return {pattern, kDefaultSongExportLoops};
    return {PatternAlone(pattern, state.shown), kDefaultExportLoops};
}

} // namespace

void ExportCommand(platform::Dialog& dialog)
{
    const auto [pattern, loops] = WhatToExport(dialog);
    // A pattern that gives nothing to export is refused before a name is asked for.
    if (const std::string refusal = ExportRefusal(pattern, loops); !refusal.empty()) {
        platform::ShowMessageBox(&dialog, refusal, "Export Audio");
        return;
    }
    const std::vector<platform::FileFilter> filters{{.name = "WAV Files", .pattern = "*.wav"},
                                                    {.name = "FLAC Files", .pattern = "*.flac"}};
    const auto file = platform::SaveFileDialog(&dialog, filters);
    if (!file)
        return;
    const fs::path patternFile = dialog.procedureState<MainWindowState>().patternFile.value_or(fs::path());
    // Rendered on a worker, so the window keeps painting; the beat, if one plays, goes on regardless.
    std::string failure;
    platform::RunWithProgress(&dialog, "Export Audio", "Exporting " + fs::path(*file).filename().string() + "...",
                              [&](platform::TaskProgress& progress) {
                                  failure = ExportPattern(pattern, *file, loops,
                                                          {.progressed = [&](double done) { progress.fraction.store(done); },
                                                           .cancelled = &progress.cancelled,
                                                           .patternFile = patternFile});
                              });
    if (!failure.empty() && failure != kExportCancelled)
        platform::ShowMessageBox(&dialog, "Cannot export " + *file + ":\n" + failure, "Export Audio");
}

void ShowTitle(platform::Dialog& dialog)
{
    const auto& state = dialog.procedureState<MainWindowState>();
    std::string title = MainDialogTemplate().caption; // the window's own
    const std::string shown = std::to_string(state.shown + 1);
    if (state.heardRow)
        title = "Song row " + std::to_string(*state.heardRow + 1) + ", pattern " + shown + " - " + title;
    else if (state.chosen != state.shown)
        title = "Pattern " + shown + ", then " + std::to_string(state.chosen + 1) + " - " + title;
    else if (state.patterns.size() > 1)
        title = "Pattern " + shown + " of " + std::to_string(state.patterns.size()) + " - " + title;
    if (state.patternFile)
        title = (state.changedSinceSaved ? "*" : "") + state.patternFile->filename().string() + " - " + title;
    dialog.setTitle(title);
}

void NoteWindowChange(platform::Dialog& dialog)
{
    auto& state = dialog.procedureState<MainWindowState>();
    if (!state.patternFile || !state.patternInFile || state.showingPattern)
        return;
    const bool changed = PatternFromWindow(dialog) != *state.patternInFile;
    if (changed != state.changedSinceSaved) {
        state.changedSinceSaved = changed;
        ShowTitle(dialog);
    }
}

bool MayLeave(platform::Dialog& dialog)
{
    const auto& state = dialog.procedureState<MainWindowState>();
    if (!state.patternFile || !state.changedSinceSaved)
        return true;
    const fs::path file = *state.patternFile;
    switch (platform::AskToSave(&dialog, "Save changes to " + file.filename().string() + "?", MainDialogTemplate().caption)) {
    case platform::SaveChoice::Save:
        return SavePatternFile(dialog, file);
    case platform::SaveChoice::Discard:
        return true;
    case platform::SaveChoice::Cancel:
        return false;
    }
    return false;
}
