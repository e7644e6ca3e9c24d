#include "WindowPattern.h"

#include "BeatSession.h"
#include "PatternCommands.h"
#include "StepEditor.h"

#include "sequencer/DrumEngine.h"

#include "resources/Templates.h"
#include "resources/resource.h"

#include <algorithm>
#include <vector>

namespace {

// Sets a box only when it shows something else: setting it moves the cursor of someone typing in it.
void ShowText(platform::Dialog& dialog, int id, const std::string& text)
{
    if (dialog.text(id) != text)
        dialog.setText(id, text);
}

// The rows follow the document's tracks: tracks 1 to 4 are the template's, hidden past the count; later
// ones are made below them, and taken away. A row made while a pattern plays is locked as the others are.
void ShowRows(platform::Dialog& dialog, int tracks)
{
    for (int track = 1; track <= kTrackCount; ++track) {
        for (const platform::ControlTemplate& control : MainTrackRow(track))
            dialog.showControl(control.id, track <= tracks);
    }
    const bool playing = g_engine != nullptr && g_engine->playing.load();
    for (int track = kTrackCount + 1; track <= kMaxTracks; ++track) {
        const bool made = dialog.control(FileBoxId(track)) != nullptr;
        if (track <= tracks && !made) {
            dialog.addControls(MainTrackRow(track), CellId(track - 1, kStepsPerRow - 1));
        } else if (track > tracks && made) {
            std::vector<int> ids;
            for (const platform::ControlTemplate& control : MainTrackRow(track))
                ids.push_back(control.id);
            dialog.removeControls(ids);
        }
    }
    if (playing) {
        for (int track = 1; track <= tracks; ++track) {
            dialog.disable(FileBoxId(track));
            dialog.disable(BrowseButtonId(track));
        }
    }
}

// A track's steps past its own length are greyed; they still edit. A track that follows the pattern's
// length greys none, as ever.
void GreyStepsPastLengths(platform::Dialog& dialog, const BeatDocument& document)
{
    const PatternCells& shown = ShownPattern(document);
    for (int track = 1; track <= TrackCount(document.beat); ++track) {
        const int own = shown.tracks[static_cast<std::size_t>(track - 1)].length;
        for (int step = 0; step < kStepsPerRow; ++step) {
            platform::Dialog::ControlMark mark = dialog.controlMark(CellId(track, step));
            const bool greyed = own >= 1 && own <= kStepsPerRow && step >= own;
            if (mark.greyed != greyed) {
                mark.greyed = greyed;
                dialog.setControlMark(CellId(track, step), mark);
            }
        }
    }
}

} // namespace

std::vector<int> PlaybackInputs(int tracks)
{
    std::vector<int> inputs{IDC_RESOLUTION, IDC_BEATS, IDC_BPM};
    for (int track = 1; track <= tracks; ++track)
        inputs.push_back(FileBoxId(track));
    for (int track = 1; track <= tracks; ++track)
        inputs.push_back(BrowseButtonId(track));
    return inputs;
}

std::vector<int> PlayheadCells(const BeatDocument& document, int pattern, int step)
{
    const Beat& beat = document.beat;
    std::vector<int> cells;
    if (pattern < 0 || pattern >= PatternCount(beat) || step < 0)
        return cells;
    const PatternCells& played = beat.patterns[static_cast<std::size_t>(pattern)];
    for (int track = 1; track <= TrackCount(beat); ++track) {
        const int length = TrackLength(played, track);
        if (length >= 1)
            cells.push_back(CellId(track, step % std::min(length, kStepsPerRow)));
    }
    return cells;
}

void ShowDocumentInWindow(platform::Dialog& dialog, const BeatDocument& document, unsigned changed)
{
    const Beat& beat = document.beat;
    const int rows = std::min(TrackCount(beat), kMaxTracks);
    if ((changed & kTracksChanged) != 0)
        ShowRows(dialog, rows);
    if ((changed & kTimingChanged) != 0) {
        // While another program's clock gives the tempo, the box shows that one.
        if (g_engine == nullptr || g_engine->followedTempo.load() == 0)
            ShowText(dialog, IDC_BPM, document.tempo);
        ShowText(dialog, IDC_BEATS, document.length);
        if (dialog.selectedListItem(IDC_RESOLUTION) != beat.resolution)
            dialog.selectListItem(IDC_RESOLUTION, beat.resolution);
    }
    if ((changed & kFilesChanged) != 0) {
        for (int track = 1; track <= rows; ++track)
            ShowText(dialog, FileBoxId(track), beat.tracks[static_cast<std::size_t>(track - 1)].file);
    }
    if ((changed & kCellsChanged) != 0) {
        const PatternCells& shown = ShownPattern(document);
        for (int track = 1; track <= rows; ++track) {
            for (int step = 0; step < kStepsPerRow; ++step) {
                const bool checked = shown.tracks[static_cast<std::size_t>(track - 1)].steps[static_cast<std::size_t>(step)];
                if (dialog.isChecked(CellId(track, step)) != checked)
                    dialog.setChecked(CellId(track, step), checked);
            }
        }
    }
    if ((changed & (kCellsChanged | kStepChanged | kTimingChanged | kTracksChanged)) != 0) {
        ShowStepMarks(dialog, document);
        GreyStepsPastLengths(dialog, document);
    }
    NoteWindowChange(dialog);
    ShowTitle(dialog);
}
