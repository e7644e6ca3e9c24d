#include "WindowPattern.h"

#include "MainWindowState.h"
#include "MixerWindow.h"
#include "PatternCommands.h"
#include "SongWindow.h"
#include "StepEditor.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/SongPlay.h"

#include "audio/SoundKit.h"
#include "resources/Templates.h"
#include "resources/resource.h"

#include <filesystem>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::int64_t ReadDigits(std::string_view text)
{
    std::size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    constexpr std::int64_t kBeyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), kBeyond); // held, so it can never overflow
    return negative ? -value : value;
}

} // namespace

std::int32_t ReadNumber(std::string_view text)
{
    return static_cast<std::int32_t>(ReadDigits(text.substr(0, 9))); // nine characters hold nine digits
}

std::int32_t ReadWholeNumber(std::string_view text)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(ReadDigits(text), std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

StartSettings StartSettingsFromWindow(platform::Dialog& dialog)
{
    StartSettings settings{ .tempo = ReadNumber(dialog.text(IDC_BPM)), .length = ReadNumber(dialog.text(IDC_BEATS)) };
    const int resolution = dialog.selectedListItem(IDC_RESOLUTION);
    if (resolution >= 0 && resolution < kResolutionCount)
        settings.resolution = resolution;
    return settings;
}

std::string TrackFileToOpen(const std::string& typedName)
{
    std::error_code noWorkingFolder;
    const fs::path workingFolder = fs::current_path(noWorkingFolder);
    const auto kitFolders = g_engine != nullptr ? g_engine->soundKitFolders : std::vector<fs::path>{};
    return ResolveSoundFile(typedName, workingFolder, kitFolders);
}

Pattern PatternFromWindow(platform::Dialog& dialog)
{
    Pattern pattern;
    pattern.tempo = ReadWholeNumber(dialog.text(IDC_BPM));
    pattern.length = ReadWholeNumber(dialog.text(IDC_BEATS));
    pattern.resolution = dialog.selectedListItem(IDC_RESOLUTION);
    const auto& state = dialog.procedureState<MainWindowState>();
    pattern.feel = state.feel;
    pattern.midi = state.midi;
    for (int track = 1; track <= kTrackCount; ++track) {
        Pattern::Track& saved = pattern.tracks[static_cast<std::size_t>(track - 1)];
        saved.mix = state.mixes[static_cast<std::size_t>(track - 1)];
        saved.file = TrackFileToOpen(dialog.text(kTrackControls[track - 1].fileBox));
    }
    pattern.laterPatterns.resize(state.patterns.size() - 1);
    for (int index = 0; index < WindowPatternCount(dialog); ++index)
        SetCells(pattern, index, WindowCells(dialog, index));
    pattern.song = state.song;
    pattern.seed = state.seed;
    return pattern;
}

PatternCells ShownCells(platform::Dialog& dialog)
{
    const auto& state = dialog.procedureState<MainWindowState>();
    // The grid shows the cells; the step values are kept beside them.
    PatternCells cells{.length = ReadWholeNumber(dialog.text(IDC_BEATS)), .accent = state.feel.accent,
                       .values = state.patterns.at(static_cast<std::size_t>(state.shown)).values};
    for (int track = 1; track <= kTrackCount; ++track) {
        for (int step = 0; step < kStepsPerRow; ++step)
            cells.steps[static_cast<std::size_t>(track - 1)][static_cast<std::size_t>(step)] = dialog.isChecked(CellId(track, step));
    }
    return cells;
}

PatternCells WindowCells(platform::Dialog& dialog, int index)
{
    const auto& state = dialog.procedureState<MainWindowState>();
    return index == state.shown ? ShownCells(dialog) : state.patterns.at(static_cast<std::size_t>(index));
}

int WindowPatternCount(platform::Dialog& dialog)
{
    return static_cast<int>(dialog.procedureState<MainWindowState>().patterns.size());
}

void ShowCells(platform::Dialog& dialog, int index, bool keepShown)
{
    auto& state = dialog.procedureState<MainWindowState>();
    if (keepShown)
        state.patterns.at(static_cast<std::size_t>(state.shown)) = ShownCells(dialog);
    state.shown = index;
    const PatternCells& cells = state.patterns.at(static_cast<std::size_t>(index));
    const bool showing = std::exchange(state.showingPattern, true);
    dialog.setText(IDC_BEATS, std::to_string(cells.length));
    for (int track = 1; track <= kTrackCount; ++track) {
        for (int step = 0; step < kStepsPerRow; ++step)
            dialog.setChecked(CellId(track, step), cells.steps[static_cast<std::size_t>(track - 1)][static_cast<std::size_t>(step)]);
    }
    state.feel.accent = cells.accent;
    state.showingPattern = showing;
    ShowMixInMixer(dialog);
    ShowStepMarks(dialog);
    ShowStepInEditor(dialog);
}

void ChoosePattern(platform::Dialog& dialog, int index)
{
    auto& state = dialog.procedureState<MainWindowState>();
    const int count = WindowPatternCount(dialog);
    if (index < 0 || index > count || index >= kMaxPatterns)
        return;
    const bool playing = g_engine != nullptr && g_engine->playing.load();
    if (playing && state.playSong && !state.song.empty()) {
        ShowSongInSongWindow(dialog); // the song chooses what plays, and the grid follows it
        return;
    }
    const bool added = index == count;
    if (added) // new patterns are empty, with the length of the one they follow
        state.patterns.push_back({.length = WindowCells(dialog, count - 1).length});
    state.chosen = index;
    if (!playing)
        ShowCells(dialog, index);
    if (added) {
        NoteWindowChange(dialog);
        if (state.history)
            state.history->record("New pattern", -1); // with it shown: a redo shows it again
    }
    PublishPatterns(dialog);
    ShowTitle(dialog);
    ShowSongInSongWindow(dialog);
}

void FollowHeardPattern(platform::Dialog& dialog, int pattern, int row)
{
    auto& state = dialog.procedureState<MainWindowState>();
    const std::optional<int> heardRow = row >= 0 ? std::optional(row) : std::nullopt;
    const bool rowMoved = heardRow != state.heardRow;
    state.heardRow = heardRow;
    if (pattern != state.shown && pattern >= 0 && pattern < WindowPatternCount(dialog)) {
        ShowCells(dialog, pattern);
        if (heardRow)
            state.chosen = pattern; // a song's pattern plays on as the chosen one when it stops
        PublishPatterns(dialog);
    } else if (!rowMoved) {
        return;
    }
    ShowTitle(dialog);
    ShowSongInSongWindow(dialog);
}

void PublishPatterns(platform::Dialog& dialog)
{
    if (g_engine == nullptr)
        return;
    auto& state = dialog.procedureState<MainWindowState>();
    const PatternCells shown = ShownCells(dialog);
    g_engine->play.edit([&](PlaySnapshot& play) {
        for (int index = 0; index < WindowPatternCount(dialog) && index < kMaxPatterns; ++index)
            play.patterns[static_cast<std::size_t>(index)] = PlayOf(index == state.shown ? shown : state.patterns[static_cast<std::size_t>(index)]);
        play.chosen = state.chosen;
        const PatternPlay chosen = play.patterns[static_cast<std::size_t>(state.chosen)];
        play.cells = chosen.cells;
        play.accents = chosen.accents;
        play.length = chosen.length;
        PutSongRows(play, state.song, WindowPatternCount(dialog));
        play.playSong = state.playSong;
        play.seed = state.seed;
    });
}

void ShowPattern(platform::Dialog& dialog, const Pattern& pattern)
{
    auto& state = dialog.procedureState<MainWindowState>();
    state.patterns.clear();
    for (int index = 0; index < PatternCount(pattern); ++index)
        state.patterns.push_back(CellsOf(pattern, index));
    state.shown = state.chosen = 0;
    state.song = pattern.song;
    state.seed = pattern.seed;
    state.playSong = !pattern.song.empty();
    state.heardRow.reset();
    dialog.setText(IDC_BPM, std::to_string(pattern.tempo));
    dialog.setText(IDC_BEATS, std::to_string(pattern.length));
    dialog.selectListItem(IDC_RESOLUTION, pattern.resolution);
    for (int track = 1; track <= kTrackCount; ++track) {
        const Pattern::Track& shown = pattern.tracks[static_cast<std::size_t>(track - 1)];
        dialog.setText(kTrackControls[track - 1].fileBox, shown.file);
        for (int step = 0; step < kStepsPerRow; ++step)
            dialog.setChecked(CellId(track, step), shown.steps[static_cast<std::size_t>(step)]);
    }
    state.feel = pattern.feel;
    state.mixes = MixesOf(pattern);
    state.midi = pattern.midi;
    PlayAndShowEverything(dialog);
}

void PlayAndShowEverything(platform::Dialog& dialog)
{
    auto& state = dialog.procedureState<MainWindowState>();
    if (g_engine != nullptr) {
        ApplyMix(*g_engine, state.feel, state.mixes);
        ApplyMidi(*g_engine, state.midi);
    }
    PublishPatterns(dialog);
    ShowMixInMixer(dialog);
    ShowSongInSongWindow(dialog);
    ShowStepMarks(dialog);
    ShowStepInEditor(dialog);
}
