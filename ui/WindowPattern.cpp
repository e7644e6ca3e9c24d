#include "WindowPattern.h"

#include "BeatSession.h"
#include "PatternCommands.h"
#include "StepEditor.h"

#include "sequencer/DrumEngine.h"

#include "resources/resource.h"

#include <algorithm>

namespace {

// Sets a box only when it shows something else: setting it moves the cursor of someone typing in it.
void ShowText(platform::Dialog& dialog, int id, const std::string& text)
{
    if (dialog.text(id) != text)
        dialog.setText(id, text);
}

} // namespace

void ShowDocumentInWindow(platform::Dialog& dialog, const BeatDocument& document, unsigned changed)
{
    const Beat& beat = document.beat;
    const int rows = std::min(TrackCount(beat), kTrackCount); // the rows the window has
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
    if ((changed & (kCellsChanged | kStepChanged | kTimingChanged)) != 0)
        ShowStepMarks(dialog, document);
    NoteWindowChange(dialog);
    ShowTitle(dialog);
}
