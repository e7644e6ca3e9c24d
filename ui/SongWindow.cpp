#include "SongWindow.h"

#include "MainWindowState.h"
#include "WindowPattern.h"

#include "sequencer/DrumEngine.h"

#include "resources/Templates.h"
#include "resources/resource.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

// The Song window's own state: the main window it edits for, the row being edited (from 0), and
// whether it is being filled in (its controls' changes are then not edits).
struct SongState {
    platform::Dialog* main = nullptr;
    int row = 0;
    bool showing = false;
};

MainWindowState& MainState(platform::Dialog& song)
{
    return song.procedureState<SongState>().main->procedureState<MainWindowState>();
}

// Hands an edit to the main window; `control` is the box whose changes in a row make one edit, or -1.
void Changed(platform::Dialog& song, int control = -1)
{
    platform::Dialog& main = *song.procedureState<SongState>().main;
    main.procedureState<MainWindowState>().lastSongControl = control;
    main.sendCommand(IDM_SONG_CHANGED);
}

// The row being edited, held within the song.
int EditedRow(platform::Dialog& song)
{
    const auto& rows = MainState(song).song;
    int& row = song.procedureState<SongState>().row;
    row = std::clamp(row, 0, std::max(0, static_cast<int>(rows.size()) - 1));
    return row;
}

void CopyPattern(platform::Dialog& song)
{
    platform::Dialog& main = *song.procedureState<SongState>().main;
    auto& state = main.procedureState<MainWindowState>();
    const int target = song.spinBoxValue(IDC_SONG_COPY_TO) - 1;
    if (target == state.shown || target < 0 || target > WindowPatternCount(main) || target >= kMaxPatterns)
        return;
    const PatternCells copied = ShownCells(main);
    if (target == WindowPatternCount(main))
        state.patterns.push_back(copied);
    else
        state.patterns[static_cast<std::size_t>(target)] = copied;
    Changed(song);
}

void ClearPattern(platform::Dialog& song)
{
    platform::Dialog& main = *song.procedureState<SongState>().main;
    auto& state = main.procedureState<MainWindowState>();
    state.patterns[static_cast<std::size_t>(state.shown)] = {.length = ShownCells(main).length};
    ShowCells(main, state.shown, false);
    Changed(song);
}

void EditRows(platform::Dialog& song, int command)
{
    auto& rows = MainState(song).song;
    const int row = EditedRow(song);
    int& edited = song.procedureState<SongState>().row;
    switch (command) {
    case IDC_SONG_ADD_ROW:
        // After the row being edited, playing the pattern shown once.
        if (rows.size() >= static_cast<std::size_t>(kMaxSongRows))
            return;
        rows.insert(rows.begin() + (rows.empty() ? 0 : row + 1), {.pattern = MainState(song).shown, .repeats = 1});
        edited = rows.size() == 1 ? 0 : row + 1;
        break;
    case IDC_SONG_REMOVE_ROW:
        if (rows.empty())
            return;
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
    Changed(song);
}

// The controls' values into the main window's patterns and song.
void ReadSong(platform::Dialog& song, int command)
{
    platform::Dialog& main = *song.procedureState<SongState>().main;
    auto& state = main.procedureState<MainWindowState>();
    switch (command) {
    case IDC_SONG_PATTERN:
        ChoosePattern(main, song.spinBoxValue(IDC_SONG_PATTERN) - 1);
        return;
    case IDC_SONG_PLAY:
        state.playSong = song.isChecked(IDC_SONG_PLAY);
        break;
    case IDC_SONG_ROW:
        song.procedureState<SongState>().row = song.spinBoxValue(IDC_SONG_ROW) - 1;
        ShowSongInSongWindow(main);
        return;
    case IDC_SONG_ROW_PATTERN:
    case IDC_SONG_ROW_REPEATS:
        if (state.song.empty())
            return;
        state.song[static_cast<std::size_t>(EditedRow(song))] = {.pattern = song.spinBoxValue(IDC_SONG_ROW_PATTERN) - 1,
                                                                 .repeats = song.spinBoxValue(IDC_SONG_ROW_REPEATS)};
        break;
    default:
        return;
    }
    Changed(song, command);
}

// Where the song is heard, or which pattern plays next.
std::string HeardText(const MainWindowState& state)
{
    if (state.heardRow)
        return "Playing song row " + std::to_string(*state.heardRow + 1) + ", pattern " + std::to_string(state.shown + 1);
    if (state.chosen != state.shown)
        return "Pattern " + std::to_string(state.chosen + 1) + " plays after pattern " + std::to_string(state.shown + 1);
    return {};
}

} // namespace

void OpenSongWindow(platform::Dialog& main)
{
    auto& state = main.procedureState<MainWindowState>();
    if (!state.songWindow) {
        state.songWindow.reset(platform::Dialog::CreateModeless(SongDialogTemplate(), SongDlgProc));
        state.songWindow->procedureState<SongState>().main = &main;
        ShowSongInSongWindow(main);
    }
    state.songWindow->showWindow();
    state.songWindow->raise();
}

void ShowSongInSongWindow(platform::Dialog& main)
{
    auto& state = main.procedureState<MainWindowState>();
    if (!state.songWindow)
        return;
    platform::Dialog& song = *state.songWindow;
    auto& songState = song.procedureState<SongState>();
    songState.showing = true;
    const int count = static_cast<int>(state.patterns.size());
    song.setSpinBoxRange(IDC_SONG_PATTERN, 1, count);
    song.setSpinBoxValue(IDC_SONG_PATTERN, state.shown + 1);
    song.setText(IDC_SONG_PATTERN_COUNT, "of " + std::to_string(count));
    song.setSpinBoxRange(IDC_SONG_COPY_TO, 1, std::min(count + 1, kMaxPatterns));
    song.setChecked(IDC_SONG_PLAY, state.playSong);
    const int rows = static_cast<int>(state.song.size());
    const int row = EditedRow(song);
    song.setSpinBoxRange(IDC_SONG_ROW, 1, std::max(rows, 1));
    song.setSpinBoxValue(IDC_SONG_ROW, row + 1);
    song.setText(IDC_SONG_ROW_COUNT, rows == 0 ? "no rows" : "of " + std::to_string(rows));
    song.setSpinBoxRange(IDC_SONG_ROW_PATTERN, 1, count);
    song.setSpinBoxRange(IDC_SONG_ROW_REPEATS, 1, kMaxRepeats);
    const std::string name = "Song row " + std::to_string(row + 1);
    song.setAccessibleName(IDC_SONG_ROW_PATTERN, name + ", pattern");
    song.setAccessibleName(IDC_SONG_ROW_REPEATS, name + ", repeats");
    if (rows > 0) {
        const SongEntry& entry = state.song[static_cast<std::size_t>(row)];
        song.setSpinBoxValue(IDC_SONG_ROW_PATTERN, entry.pattern + 1);
        song.setSpinBoxValue(IDC_SONG_ROW_REPEATS, entry.repeats);
    }
    for (const int id : {IDC_SONG_ROW, IDC_SONG_ROW_PATTERN, IDC_SONG_ROW_REPEATS, IDC_SONG_REMOVE_ROW})
        rows > 0 ? song.enable(id) : song.disable(id);
    row > 0 ? song.enable(IDC_SONG_ROW_UP) : song.disable(IDC_SONG_ROW_UP);
    row + 1 < rows ? song.enable(IDC_SONG_ROW_DOWN) : song.disable(IDC_SONG_ROW_DOWN);
    rows < kMaxSongRows ? song.enable(IDC_SONG_ADD_ROW) : song.disable(IDC_SONG_ADD_ROW);
    song.setText(IDC_SONG_HEARD, HeardText(state));
    songState.showing = false;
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
    if (songState.main == nullptr)
        return true;
    if (message == platform::DialogMessage::Changed) {
        if (!songState.showing)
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
    case IDM_UNDO:
    case IDM_REDO:
        songState.main->sendCommand(command);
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
