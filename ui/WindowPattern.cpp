/*
 * Carries a pattern between the main window and a Pattern value, in both directions. Tempo,
 * length, resolution, file names and cells live in the dialog's controls, while feel, mixes and
 * MIDI settings live in its MainWindowState, so reading and showing must each cover both places.
 * Showing a pattern also hands the mix and MIDI settings to the engine when there is one. Typed
 * numbers go through one digit reader with two front ends, one cut to nine characters for Start
 * and one clamped for whole patterns.
 */
#include "WindowPattern.h"

#include "MainWindowState.h"
#include "MixerWindow.h"

#include "sequencer/DrumEngine.h"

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
    // Takes a single sign: "--5" gives 0, because the second sign is not a digit and ends the
    // number.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // One past the magnitude of the lowest 32-bit value, so -2147483648 still reads exactly while
    // anything larger stays out of range for the caller to clamp: "3000000000" is held at
    // 2147483649 and ReadWholeNumber returns 2147483647.
    constexpr std::int64_t kBeyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), kBeyond); // held, so it can never overflow
    return negative ? -value : value;
}

} // namespace

std::int32_t ReadNumber(std::string_view text)
{
    // The cut counts blanks and the sign too: "1234567890" gives 123456789, but "-1234567890"
    // gives -12345678. At most 999999999 can result, so the cast loses nothing.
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
    // An index outside the known resolutions leaves the optional empty, so the caller can tell
    // that none was chosen.
    if (resolution >= 0 && resolution < kResolutionCount)
        settings.resolution = resolution;
    return settings;
}

std::string TrackFileToOpen(const std::string& typedName)
{
    // With the error code, a working folder that cannot be read gives an empty path instead of an
    // exception.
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
    // Tracks count from 1 for CellId but from 0 in the arrays, hence the track - 1; steps count
    // from 0 in both.
    for (int track = 1; track <= kTrackCount; ++track) {
        Pattern::Track& saved = pattern.tracks[static_cast<std::size_t>(track - 1)];
        saved.mix = state.mixes[static_cast<std::size_t>(track - 1)];
        saved.file = TrackFileToOpen(dialog.text(kTrackControls[track - 1].fileBox));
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
    // The state is filled before the engine and the mixer are updated, since ApplyMix and
    // ApplyMidi take their values from it. Without an engine the window still keeps the settings.
    auto& state = dialog.procedureState<MainWindowState>();
    state.feel = pattern.feel;
    state.mixes = MixesOf(pattern);
    state.midi = pattern.midi;
    if (g_engine != nullptr) {
        ApplyMix(*g_engine, state.feel, state.mixes);
        ApplyMidi(*g_engine, state.midi);
    }
    ShowMixInMixer(dialog);
}
