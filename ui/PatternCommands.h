#pragma once

#include "sequencer/BeatDocument.h"
#include "sequencer/DrumKit.h"

#include "platform/qt/Dialog.h"

#include <filesystem>
#include <string>
#include <vector>

// The pattern file's commands in the main window: a file opened replaces the document the window
// shows, a file saved holds it.

// The file a track's typed name opens: in the working folder, else in the sound kit.
std::string TrackFileToOpen(const std::string& typedName);
// The beat as a file keeps it and an export plays it: each track's file as Start would open it.
Beat SavedBeatOf(const BeatDocument& document);

// Opens `file` into the window and names it in the title; a file that cannot be read or is not a
// pattern is refused with one box, and the window stays exactly as it was. A MIDI file is imported
// (see OpenMidiFile).
bool OpenPatternFile(platform::Dialog& dialog, const std::filesystem::path& file);
// Saves the document into `file` atomically and names it in the title; a failure says why in a box.
bool SavePatternFile(platform::Dialog& dialog, const std::filesystem::path& file);

// The commands behind Ctrl+O, Ctrl+S and Ctrl+Shift+S: file dialogs filtered to *.tamboro (and to
// *.mid, a type of its own, for Open). Open works
// only while stopped, and says whether a file was opened; saving works while playing too.
bool OpenPatternCommand(platform::Dialog& dialog);
void SavePatternCommand(platform::Dialog& dialog, bool askForName);

// The command behind Ctrl+E: refuses a pattern that gives nothing to export, then asks for an audio
// file and renders the document into it; what fails is said in a box. Rendering is offline, so
// it works while playing too.
void ExportCommand(platform::Dialog& dialog);

// "Tamboro 3" while no pattern file is open, "NAME.tamboro - Tamboro 3" once one is, with a leading
// "*" while the window has changed since it was opened or saved. With more than one pattern the
// pattern shown comes before "Tamboro 3" ("Pattern 2 of 3"), with the one queued after it while one
// plays ("Pattern 1, then 2"), and while a song plays its row ("Song row 3, pattern 2").
void ShowTitle(platform::Dialog& dialog);
// Notes an edit of the document against the open pattern file, and shows it in the title.
void NoteWindowChange(platform::Dialog& dialog);
// Whether the window may go: at once with no changed pattern file in play; otherwise the user is asked
// to save the changes (a failed save keeps the window), to discard them, or to cancel.
bool MayLeave(platform::Dialog& dialog);

// A row's own commands. Rename asks the track's name (empty gives it back its sound's); Track length asks
// its steps in the pattern shown, 1 to 16, and asks again after a box when what was typed is no such
// number. Each answer that changes something is one edit.
void RenameTrackCommand(platform::Dialog& dialog, int track);
void TrackLengthCommand(platform::Dialog& dialog, int track);

// Puts `kit` onto the beat (UseKit) as one edit, while stopped, and loads the sounds as Start does; a
// cancelled load takes the edit back. Instruments that found no room are said once, in a box.
void UseKitCommand(platform::Dialog& dialog, const DrumKit& kit);

// A row's "Sound from kit" submenu for track `track`: the instruments of the kit the beat uses (the kit
// of the kit track nearest to it), else of the kit chosen in the Kits window, each choosing
// IDM_SOUND_FROM_KIT + its place in the kit; with no kit at all, the way to the Kits window.
std::vector<platform::Dialog::MenuItem> SoundFromKitMenu(platform::Dialog& dialog, int track);
// Track `track` plays instrument `instrument` of the kit that menu listed, as one edit, and its sound
// loads; a cancelled load takes the edit back.
void SoundFromKitCommand(platform::Dialog& dialog, int track, int instrument);
