#pragma once

#include "BeatSession.h"

#include "platform/qt/Dialog.h"

// The Song window, beside the main window: it chooses the pattern shown, copies it onto another and
// clears it, and edits the song's rows (a pattern and its repeats each) and whether Start plays them. It
// shows the document of the main window's session and sends it its edits, which play at once. Closing
// it hides it; it may stay open and be used while the pattern plays.

// Shows the Song window of `main`, made on first use, and brings it to the front.
void OpenSongWindow(platform::Dialog& main);
// Puts the session's patterns, song and the row heard into `song`.
void ShowSongInSongWindow(platform::Dialog& song, const BeatSession& session);

bool SongDlgProc(platform::Dialog& song, platform::DialogMessage message, int command);
