/*
 * Keeps undo as pairs of whole documents rather than as steps to reverse. An edit is compared with
 * the state kept last and, if it differs, pushed as a command holding both. Undo and redo go
 * through `put`, which raises a flag while the owner takes the state back, so edits recorded
 * meanwhile are dropped.
 */
#include "EditHistory.h"

#include "resources/resource.h"

#include <QUndoCommand>

#include <utility>

namespace {

constexpr int kMergingEdit = 1; // the id Qt merges by: every edit of one key in a row

// What the history keeps of a document: the pattern queued is the one shown.
BeatDocument Kept(BeatDocument document)
{
    document.chosen = document.shown;
    return document;
}

} // namespace

// One edit: the document before and after it. The first redo is the edit itself, already made.
class DocumentEdit final : public QUndoCommand {
public:
    DocumentEdit(EditHistory& history, BeatDocument before, BeatDocument after, const std::string& what, int key)
        : QUndoCommand(QString::fromStdString(what)), history_(history), before_(std::move(before)), after_(std::move(after)),
          key_(key)
    {
    }

    void undo() override { history_.put(before_); }
    void redo() override
    {
        // QUndoStack::push calls redo at once, when the document already holds the edit, so that
        // first call only clears `made_`.
        if (!std::exchange(made_, false))
            history_.put(after_);
    }
    int id() const override { return key_ >= 0 ? kMergingEdit : -1; }
    // Qt asks only when the ids match, and every key from 0 up shares one id, so the keys are
    // compared here. Keeping `before_` makes tempo 120, then 9, then 97 one edit from 120 to 97.
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* edit = static_cast<const DocumentEdit*>(other);
        if (edit->key_ != key_)
            return false;
        after_ = edit->after_;
        return true;
    }

private:
    EditHistory& history_;
    BeatDocument before_;
    BeatDocument after_;
    int key_;
    bool made_ = true;
};

void AddUndoKeys(platform::Dialog& window)
{
    window.addShortcut("Ctrl+Z", IDM_UNDO);
    window.addShortcut("Ctrl+Shift+Z", IDM_REDO);
    window.addShortcut("Ctrl+Y", IDM_REDO);
}

EditHistory::EditHistory(std::function<void(const BeatDocument&)> put) : put_(std::move(put)) {}

void EditHistory::record(const BeatDocument& now, const std::string& what, int key)
{
    if (restoring_)
        return;
    BeatDocument kept = Kept(now);
    if (kept == last_)
        return;
    // The stack owns the command and may delete it on a merge, so `last_` is taken from `kept`.
    stack_.push(new DocumentEdit(*this, last_, kept, what, key));
    last_ = std::move(kept);
}

void EditHistory::restart(const BeatDocument& now)
{
    stack_.clear();
    last_ = Kept(now);
}

void EditHistory::undo()
{
    stack_.undo();
}

void EditHistory::redo()
{
    stack_.redo();
}

std::string EditHistory::undoText() const
{
    return stack_.canUndo() ? "Undo " + stack_.undoText().toStdString() : std::string();
}

std::string EditHistory::redoText() const
{
    return stack_.canRedo() ? "Redo " + stack_.redoText().toStdString() : std::string();
}

void EditHistory::put(const BeatDocument& state)
{
    restoring_ = true;
    // The state put back becomes the `before` of the next edit.
    last_ = state;
    put_(state);
    restoring_ = false;
}
