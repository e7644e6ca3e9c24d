/*
 * Keeps the Song window and the session's document in step. Control changes and buttons reach
 * SongDlgProc, which turns them into session edits or pattern choices; the view added by
 * OpenSongWindow refills the controls through ShowSongInSongWindow. The showing flag breaks that
 * loop, so refilled values are not read back as edits. Rows and patterns count from 0 in the
 * document and from 1 in the boxes.
 */
#include "SongWindow.h"

#include "EditHistory.h"
#include "MainWindowState.h"

#include "resources/Templates.h"
#include "resources/resource.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

namespace {

// The Song window's own state: the session whose beat it edits, the row being edited (from 0), and
// whether it is being filled in (its controls' changes are then not edits).
struct SongState {
    BeatSession* session = nullptr;
    int row = 0;
    bool showing = false;
};

// Edits of the Song window's controls are kept apart from the other windows': changes of one box in a
// row make one edit.
constexpr int kSongEdits = 200000;

// Makes `change` on the document; `control` is the box whose changes in a row make one edit, or -1.
void Edit(platform::Dialog& song, const std::function<void(BeatDocument&)>& change, int control = -1)
{
    song.procedureState<SongState>().session->edit("Song change", control >= 0 ? kSongEdits + control : -1, change,
                                                   kSongChanged | kCellsChanged | kTimingChanged);
}

// The row being edited, held within the song.
int EditedRow(platform::Dialog& song, const BeatDocument& document)
{
    const auto& rows = document.beat.song;
    int& row = song.procedureState<SongState>().row;
    // The clamped row is written back to the window's state, so an index left past the end by a
    // removal is corrected here: 5 in a song of 3 rows becomes 2. An empty song gives 0, which is
    // no valid index, so callers must check for that before using it.
    row = std::clamp(row, 0, std::max(0, static_cast<int>(rows.size()) - 1));
    return row;
}

// Works on a copy of the whole document, so that when CopyShownPattern returns false no edit is
// made.
void CopyPattern(platform::Dialog& song)
{
    const int target = song.spinBoxValue(IDC_SONG_COPY_TO) - 1;
    BeatDocument copied = song.procedureState<SongState>().session->document();
    if (CopyShownPattern(copied, target))
        Edit(song, [&](BeatDocument& document) { document = copied; });
}

void ClearPattern(platform::Dialog& song)
{
    Edit(song, ClearShownPattern);
}

// Changes the rows in a copy of the document and sends just the song back as one edit; a command
// that cannot apply returns before that and makes none.
void EditRows(platform::Dialog& song, int command)
{
    BeatDocument document = song.procedureState<SongState>().session->document();
    auto& rows = document.beat.song;
    const int row = EditedRow(song, document);
    int& edited = song.procedureState<SongState>().row;
    switch (command) {
    case IDC_SONG_ADD_ROW:
        // After the row being edited, playing the pattern shown once.
        if (rows.size() >= static_cast<std::size_t>(kMaxSongRows))
            return;
        // With index 1 of 4 rows being edited, the new row lands at index 2 and becomes the edited
        // one. In an empty song it goes in at 0, since row + 1 would be past the end.
        rows.insert(rows.begin() + (rows.empty() ? 0 : row + 1), {.pattern = document.shown, .repeats = 1});
        edited = rows.size() == 1 ? 0 : row + 1;
        break;
    case IDC_SONG_REMOVE_ROW:
        if (rows.empty())
            return;
        // The index stays, so the row after the removed one is edited next; if the last row went,
        // EditedRow pulls the index back.
        rows.erase(rows.begin() + row);
        break;
    case IDC_SONG_ROW_UP:
        if (row == 0 || rows.size() < 2)
            return;
        std::swap(rows[static_cast<std::size_t>(row)], rows[static_cast<std::size_t>(row - 1)]);
        edited = row - 1;
        break;
    case IDC_SONG_ROW_DOWN:
        if (row + 1 >= static_cast<int>(rows.size()))
            return;
        std::swap(rows[static_cast<std::size_t>(row)], rows[static_cast<std::size_t>(row + 1)]);
        edited = row + 1;
        break;
    default:
        return;
    }
    // Inside the lambda `edited` is the document, not the row index. That index was moved
    // beforehand, so a refresh after the edit finds it matching the new order.
    Edit(song, [&](BeatDocument& edited) { edited.beat.song = document.beat.song; });
}

// The controls' values into the document's patterns and song.
void ReadSong(platform::Dialog& song, int command)
{
    BeatSession& session = *song.procedureState<SongState>().session;
    switch (command) {
    case IDC_SONG_PATTERN:
        session.choosePattern(song.spinBoxValue(IDC_SONG_PATTERN) - 1);
        return;
    case IDC_SONG_PLAY: {
        const bool play = song.isChecked(IDC_SONG_PLAY);
        Edit(song, [&](BeatDocument& document) { document.playSong = play; }, command);
        return;
    }
    case IDC_SONG_ROW:
        // The row chosen is the window's state and not the document's, so no edit is made and the
        // window is refilled directly.
        song.procedureState<SongState>().row = song.spinBoxValue(IDC_SONG_ROW) - 1;
        ShowSongInSongWindow(song, session);
        return;
    case IDC_SONG_ROW_PATTERN:
    case IDC_SONG_ROW_REPEATS: {
        if (session.document().beat.song.empty())
            return;
        const auto row = static_cast<std::size_t>(EditedRow(song, session.document()));
        // Both boxes are read whichever one changed, because the entry is replaced whole.
        const SongEntry entry{.pattern = song.spinBoxValue(IDC_SONG_ROW_PATTERN) - 1, .repeats = song.spinBoxValue(IDC_SONG_ROW_REPEATS)};
        Edit(song, [&](BeatDocument& document) { document.beat.song[row] = entry; }, command);
        return;
    }
    default:
        return;
    }
}

// Where the song is heard, or which pattern plays next.
std::string HeardText(const BeatSession& session)
{
    const BeatDocument& document = session.document();
    // A row being heard takes precedence over a waiting choice. With shown 0 and chosen 2 the text
    // is "Pattern 3 plays after pattern 1"; with neither case it is empty, which clears the line.
    if (session.heardRow())
        return "Playing song row " + std::to_string(*session.heardRow() + 1) + ", pattern " + std::to_string(document.shown + 1);
    if (document.chosen != document.shown)
        return "Pattern " + std::to_string(document.chosen + 1) + " plays after pattern " + std::to_string(document.shown + 1);
    return {};
}

} // namespace

void OpenSongWindow(platform::Dialog& main)
{
    auto& state = main.procedureState<MainWindowState>();
    if (!state.songWindow) {
        state.songWindow.reset(platform::Dialog::CreateModeless(SongDialogTemplate(), SongDlgProc));
        BeatSession& session = *state.session;
        state.songWindow->procedureState<SongState>().session = &session;
        // Added once, together with the window, so reopening adds no second view. The lambda holds
        // references, so window and session must both exist whenever it runs.
        session.addView([&song = *state.songWindow, &session](const BeatDocument&, unsigned changed) {
            if ((changed & (kSongChanged | kCellsChanged)) != 0)
                ShowSongInSongWindow(song, session);
        });
    }
    state.songWindow->showWindow();
    state.songWindow->raise();
}

void ShowSongInSongWindow(platform::Dialog& song, const BeatSession& session)
{
    const BeatDocument& document = session.document();
    auto& songState = song.procedureState<SongState>();
    // The former value is put back at the end, so a call nested within another refill does not
    // clear the flag early.
    const bool showing = std::exchange(songState.showing, true);
    const int count = PatternCount(document.beat);
    song.setSpinBoxRange(IDC_SONG_PATTERN, 1, count);
    song.setSpinBoxValue(IDC_SONG_PATTERN, document.shown + 1);
    song.setText(IDC_SONG_PATTERN_COUNT, "of " + std::to_string(count));
    // One past the last pattern is offered too, up to kMaxPatterns: 3 patterns give 1 to 4.
    song.setSpinBoxRange(IDC_SONG_COPY_TO, 1, std::min(count + 1, kMaxPatterns));
    song.setChecked(IDC_SONG_PLAY, document.playSong);
    const int rows = static_cast<int>(document.beat.song.size());
    const int row = EditedRow(song, document);
    song.setSpinBoxRange(IDC_SONG_ROW, 1, std::max(rows, 1));
    song.setSpinBoxValue(IDC_SONG_ROW, row + 1);
    song.setText(IDC_SONG_ROW_COUNT, rows == 0 ? "no rows" : "of " + std::to_string(rows));
    song.setSpinBoxRange(IDC_SONG_ROW_PATTERN, 1, count);
    song.setSpinBoxRange(IDC_SONG_ROW_REPEATS, 1, kMaxRepeats);
    const std::string name = "Song row " + std::to_string(row + 1);
    song.setAccessibleName(IDC_SONG_ROW_PATTERN, name + ", pattern");
    song.setAccessibleName(IDC_SONG_ROW_REPEATS, name + ", repeats");
    if (rows > 0) {
        const SongEntry& entry = document.beat.song[static_cast<std::size_t>(row)];
        song.setSpinBoxValue(IDC_SONG_ROW_PATTERN, entry.pattern + 1);
        song.setSpinBoxValue(IDC_SONG_ROW_REPEATS, entry.repeats);
    }
    for (const int id : {IDC_SONG_ROW, IDC_SONG_ROW_PATTERN, IDC_SONG_ROW_REPEATS, IDC_SONG_REMOVE_ROW})
        rows > 0 ? song.enable(id) : song.disable(id);
    // These match the limits in EditRows: at index 2 of 3 rows, up is enabled and down is not,
    // since 2 + 1 is not below 3.
    row > 0 ? song.enable(IDC_SONG_ROW_UP) : song.disable(IDC_SONG_ROW_UP);
    row + 1 < rows ? song.enable(IDC_SONG_ROW_DOWN) : song.disable(IDC_SONG_ROW_DOWN);
    rows < kMaxSongRows ? song.enable(IDC_SONG_ADD_ROW) : song.disable(IDC_SONG_ADD_ROW);
    song.setText(IDC_SONG_HEARD, HeardText(session));
    songState.showing = showing;
}

bool SongDlgProc(platform::Dialog& song, platform::DialogMessage message, int command)
{
    if (message == platform::DialogMessage::Init) {
        song.addShortcut("Ctrl+PgDown", IDM_NEXT_PATTERN);
        song.addShortcut("Ctrl+PgUp", IDM_PREVIOUS_PATTERN);
        AddUndoKeys(song);
        return true;
    }
    auto& songState = song.procedureState<SongState>();
    // The session is attached after the dialog is created, so messages arriving before that are
    // taken without effect.
    if (songState.session == nullptr)
        return true;
    BeatSession& session = *songState.session;
    if (message == platform::DialogMessage::Changed) {
        if (!songState.showing && !session.showing())
            ReadSong(song, command);
        return true;
    }
    if (message != platform::DialogMessage::Command)
        return false;
    switch (command) {
    case platform::kCancelCommand:
        song.hide(); // Esc and the close box put it away; it keeps its place
        return true;
    case IDM_NEXT_PATTERN:
    case IDM_PREVIOUS_PATTERN:
        // Counts from the chosen pattern, not the shown one, so a second press while a choice is
        // waiting goes on from that choice.
        session.choosePattern(session.document().chosen + (command == IDM_NEXT_PATTERN ? 1 : -1));
        return true;
    case IDM_UNDO:
        session.undo();
        return true;
    case IDM_REDO:
        session.redo();
        return true;
    case IDC_SONG_COPY:
        CopyPattern(song);
        return true;
    case IDC_SONG_CLEAR:
        ClearPattern(song);
        return true;
    case IDC_SONG_ADD_ROW:
    case IDC_SONG_REMOVE_ROW:
    case IDC_SONG_ROW_UP:
    case IDC_SONG_ROW_DOWN:
        EditRows(song, command);
        return true;
    default:
        return false;
    }
}
