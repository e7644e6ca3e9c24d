#pragma once

#include "platform/qt/Dialog.h"

// The Song window, beside the main window: it chooses the pattern shown, copies it onto another and
// clears it, and edits the song's rows (a pattern and its repeats each) and whether Start plays them. It
// shows and edits the main window's patterns and song (kept in MainWindowState); each edit is handed to
// the main window as IDM_SONG_CHANGED, which plays it at once. Closing it hides it; it may stay open and
// be used while the pattern plays.

// Shows the Song window of `main`, made on first use, and brings it to the front.
void OpenSongWindow(platform::Dialog& main);
// Puts the main window's patterns and song into its Song window, when that exists.
void ShowSongInSongWindow(platform::Dialog& main);

bool SongDlgProc(platform::Dialog& song, platform::DialogMessage message, int command);
