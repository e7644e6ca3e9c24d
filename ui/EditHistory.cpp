#include "EditHistory.h"

#include "MainWindowState.h"
#include "MixerWindow.h"
#include "PatternCommands.h"
#include "SongWindow.h"
#include "StepEditor.h"
#include "WindowPattern.h"

#include "sequencer/DrumEngine.h"

#include "resources/Templates.h"
#include "resources/resource.h"

#include <QUndoCommand>

#include <utility>

namespace {

constexpr int kMergingEdit = 1; // the id Qt merges by: every edit of one control in a row

} // namespace

// One edit: the window before and after it. The first redo is the edit itself, already made.
class WindowEdit final : public QUndoCommand {
public:
    WindowEdit(EditHistory& history, WindowEditState before, WindowEditState after, const std::string& what, int control)
        : QUndoCommand(QString::fromStdString(what)), history_(history), before_(std::move(before)), after_(std::move(after)),
          control_(control)
    {
    }

    void undo() override { history_.put(before_); }
    void redo() override
    {
        if (!std::exchange(made_, false))
            history_.put(after_);
    }
    int id() const override { return control_ >= 0 ? kMergingEdit : -1; }
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* edit = static_cast<const WindowEdit*>(other);
        if (edit->control_ != control_)
            return false;
        after_ = edit->after_;
        return true;
    }

private:
    EditHistory& history_;
    WindowEditState before_;
    WindowEditState after_;
    int control_;
    bool made_ = true;
};

WindowEditState EditStateOf(platform::Dialog& window)
{
    const auto& state = window.procedureState<MainWindowState>();
    WindowEditState edit{.tempo = window.text(IDC_BPM), .length = window.text(IDC_BEATS),
                         .resolution = window.selectedListItem(IDC_RESOLUTION), .feel = state.feel, .mixes = state.mixes,
                         .midi = state.midi, .patterns = state.patterns, .shown = state.shown, .song = state.song,
                         .playSong = state.playSong};
    for (int track = 1; track <= kTrackCount; ++track)
        edit.files[static_cast<std::size_t>(track - 1)] = window.text(kTrackControls[track - 1].fileBox);
    edit.patterns.at(static_cast<std::size_t>(state.shown)) = ShownCells(window);
    return edit;
}

void AddUndoKeys(platform::Dialog& window)
{
    window.addShortcut("Ctrl+Z", IDM_UNDO);
    window.addShortcut("Ctrl+Shift+Z", IDM_REDO);
    window.addShortcut("Ctrl+Y", IDM_REDO);
}

EditHistory::EditHistory(platform::Dialog& window) : window_(window) {}

void EditHistory::record(const std::string& what, int control)
{
    if (restoring_)
        return;
    WindowEditState now = EditStateOf(window_);
    if (now == last_)
        return;
    stack_.push(new WindowEdit(*this, last_, now, what, control));
    last_ = std::move(now);
}

void EditHistory::restart()
{
    stack_.clear();
    last_ = EditStateOf(window_);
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

void EditHistory::put(const WindowEditState& edit)
{
    restoring_ = true;
    auto& state = window_.procedureState<MainWindowState>();
    const bool showing = std::exchange(state.showingPattern, true);
    window_.setText(IDC_BPM, edit.tempo);
    window_.selectListItem(IDC_RESOLUTION, edit.resolution);
    for (int track = 1; track <= kTrackCount; ++track)
        window_.setText(kTrackControls[track - 1].fileBox, edit.files[static_cast<std::size_t>(track - 1)]);
    state.feel = edit.feel;
    state.mixes = edit.mixes;
    state.midi = edit.midi;
    state.patterns = edit.patterns;
    state.song = edit.song;
    state.playSong = edit.playSong;
    state.chosen = edit.shown;
    ShowCells(window_, edit.shown, false); // the grid, the length box and the accents of the pattern edited
    state.showingPattern = showing;
    PlayAndShowEverything(window_);
    last_ = edit;
    restoring_ = false;
    NoteWindowChange(window_);
    ShowTitle(window_);
}
