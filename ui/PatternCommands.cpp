#include "PatternCommands.h"

#include "MainWindowState.h"

#include "audio/SoundKit.h"
#include "resources/Templates.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/PatternExport.h"
#include "sequencer/PatternFile.h"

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

std::string TrackFileToOpen(const std::string& typedName)
{
    return ResolveSoundFile(typedName, WorkingFolder(), KitFolders());
}

Beat SavedBeatOf(const BeatDocument& document)
{
    Beat beat = document.beat;
    for (BeatTrack& track : beat.tracks)
        track.file = TrackFileToOpen(track.file);
    return beat;
}

bool OpenPatternFile(platform::Dialog& dialog, const fs::path& file)
{
    const auto read = ReadPattern(file, KitFolders());
    if (const auto* reason = std::get_if<std::string>(&read)) {
        platform::ShowMessageBox(&dialog, "Cannot open " + file.string() + ":\n" + *reason, "Open Pattern");
        return false;
    }
    auto& state = dialog.procedureState<MainWindowState>();
    std::error_code error;
    state.patternFile = fs::absolute(file, error);
    state.patternInFile.reset();
    state.session->replace(DocumentOf(std::get<Beat>(read))); // a file opened starts a history of its own
    state.patternInFile = SavedBeatOf(state.session->document());
    state.changedSinceSaved = false;
    ShowTitle(dialog);
    return true;
}

bool SavePatternFile(platform::Dialog& dialog, const fs::path& file)
{
    const Beat beat = SavedBeatOf(SessionOf(dialog).document());
    const std::string reason = WritePattern(beat, file, WorkingFolder(), KitFolders());
    if (!reason.empty()) {
        platform::ShowMessageBox(&dialog, "Cannot save " + file.string() + ":\n" + reason, "Save Pattern");
        return false;
    }
    auto& state = dialog.procedureState<MainWindowState>();
    std::error_code error;
    state.patternFile = fs::absolute(file, error);
    state.patternInFile = beat;
    state.changedSinceSaved = false;
    ShowTitle(dialog);
    return true;
}

bool OpenPatternCommand(platform::Dialog& dialog)
{
    if (g_engine != nullptr && g_engine->playing.load())
        return false; // opening changes the inputs that are locked while playing
    const auto file = platform::OpenFileDialog(&dialog, kPatternFilter);
    return file && OpenPatternFile(dialog, *file);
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
std::pair<Beat, int> WhatToExport(platform::Dialog& dialog)
{
    const BeatDocument& document = SessionOf(dialog).document();
    const Beat beat = SavedBeatOf(document);
    if (document.playSong && !beat.song.empty())
        return {beat, kDefaultSongExportLoops};
    return {BeatAlone(beat, document.shown), kDefaultExportLoops};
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
    if (!state.session)
        return;
    const BeatDocument& document = state.session->document();
    const std::optional<int>& heardRow = state.session->heardRow();
    std::string title = MainDialogTemplate().caption; // the window's own
    const std::string shown = std::to_string(document.shown + 1);
    if (heardRow)
        title = "Song row " + std::to_string(*heardRow + 1) + ", pattern " + shown + " - " + title;
    else if (document.chosen != document.shown)
        title = "Pattern " + shown + ", then " + std::to_string(document.chosen + 1) + " - " + title;
    else if (PatternCount(document.beat) > 1)
        title = "Pattern " + shown + " of " + std::to_string(PatternCount(document.beat)) + " - " + title;
    if (state.patternFile)
        title = (state.changedSinceSaved ? "*" : "") + state.patternFile->filename().string() + " - " + title;
    dialog.setTitle(title);
}

void NoteWindowChange(platform::Dialog& dialog)
{
    auto& state = dialog.procedureState<MainWindowState>();
    if (!state.patternFile || !state.patternInFile || !state.session)
        return;
    const bool changed = SavedBeatOf(state.session->document()) != *state.patternInFile;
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
