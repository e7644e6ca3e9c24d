#pragma once

#include "sequencer/Mixing.h"
#include "sequencer/PatternFile.h"

#include "platform/qt/Dialog.h"

#include <QUndoStack>

#include <array>
#include <string>
#include <vector>

// What an edit of the main window changes, whole: its boxes as typed, the resolution, the mix, the
// patterns and the song. Undo puts one back.
struct WindowEditState {
    std::string tempo;
    std::string length;
    int resolution = -1;
    std::array<std::string, kTrackCount> files;
    Feel feel;
    TrackMixes mixes{};
    MidiSettings midi;
    std::vector<PatternCells> patterns; // the one shown as the grid shows it
    int shown = 0;
    std::vector<SongEntry> song;
    bool playSong = false;
    bool operator==(const WindowEditState&) const = default;
};

// The main window's history of edits, on Qt's undo stack. Each change of the window is recorded as an
// edit once it differs from what was recorded last; changes of one control in a row (typing a tempo,
// dragging a slider) are one edit. Undo and redo put the window back and play it at once, as an edit
// plays. Threading: the UI thread's.
class EditHistory {
public:
    explicit EditHistory(platform::Dialog& window);

    // After a change of the window: `what` it was ("Tempo change"), and `control`, the id of the control
    // changed when changes of it in a row make one edit, else -1.
    void record(const std::string& what, int control);
    // A new history, from the window as it is now: at start-up and after Open.
    void restart();
    void undo();
    void redo();
    // "Undo Tempo change", or empty when there is nothing to undo; the same for redo.
    std::string undoText() const;
    std::string redoText() const;
    // Whether the window is being put back: its changes meanwhile are not edits.
    bool restoring() const { return restoring_; }

private:
    void put(const WindowEditState& state);
    friend class WindowEdit;

    platform::Dialog& window_;
    QUndoStack stack_;
    WindowEditState last_;
    bool restoring_ = false;
};

WindowEditState EditStateOf(platform::Dialog& window);

// Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, as IDM_UNDO and IDM_REDO, wherever the focus is in `window`.
void AddUndoKeys(platform::Dialog& window);
