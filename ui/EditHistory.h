#pragma once

#include "sequencer/BeatDocument.h"

#include "platform/qt/Dialog.h"

#include <QUndoStack>

#include <functional>
#include <string>

// A history of the document's states, on Qt's undo stack. Each edit is kept once it differs from what
// was kept last; edits of one key in a row (typing a tempo, dragging a slider) are one. The pattern
// queued to play is no edit: it is kept as the one shown.
// Threading: the window's thread.
class EditHistory {
public:
    // `put` puts a state back, at an undo or a redo.
    explicit EditHistory(std::function<void(const BeatDocument&)> put);

    // After a change: the document as it is now, `what` it was ("Tempo change"), and the key of the
    // edits that make one when in a row, else -1.
    void record(const BeatDocument& now, const std::string& what, int key);
    // A new history, from `now`: at start-up and after Open.
    void restart(const BeatDocument& now);
    void undo();
    void redo();
    std::string undoText() const;
    std::string redoText() const;
    // Whether a state is being put back: changes meanwhile are not edits.
    bool restoring() const { return restoring_; }

private:
    void put(const BeatDocument& state);
    friend class DocumentEdit;

    std::function<void(const BeatDocument&)> put_;
    QUndoStack stack_;
    BeatDocument last_;
    bool restoring_ = false;
};

// Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, as IDM_UNDO and IDM_REDO, wherever the focus is in `window`.
void AddUndoKeys(platform::Dialog& window);
