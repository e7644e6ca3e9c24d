#pragma once

#include "EditHistory.h"
#include "Playhead.h"

#include "sequencer/Mixing.h"
#include "sequencer/PatternFile.h"

#include "platform/qt/Dialog.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

// What the main window keeps between commands (see platform::Dialog::procedureState). Start shows
// boxes that run nested event loops: commands that arrive meanwhile must not run into it, and a leave
// command waits for its end.
struct MainWindowState {
    bool startUnderWay = false;
    std::optional<int> deferredLeave;
    // Sounds load on a worker while the window answers: how many loads wait in nested event loops, and
    // a Start asked for meanwhile, which comes once they are done.
    int loadsUnderWay = 0;
    bool deferredStart = false;
    std::optional<std::filesystem::path> patternFile; // the open pattern file, once one is opened or saved
    std::optional<Pattern> patternInFile;              // what that file holds, as the window read it
    bool changedSinceSaved = false;                    // the window no longer shows patternInFile
    bool showingPattern = false;                       // a pattern is being put in: its changes are not edits
    std::unique_ptr<Playhead> playhead;                // made with the window, before the step clock starts
    std::unique_ptr<QTimer> jackWatch;                 // with JACK's output: says when its server went away
    std::uint64_t jackLossesSeen = 0;
    Feel feel;                                         // the window's feel, mix and MIDI, set in the Mixer window
    TrackMixes mixes{};
    MidiSettings midi;
    std::unique_ptr<platform::Dialog> mixer;           // the Mixer window, once opened
    // The file's patterns. The grid, the length box and the accent row show pattern `shown`; the others
    // are kept here (the entry of the one shown is stale while it is shown).
    std::vector<PatternCells> patterns{PatternCells{}};
    int shown = 0;
    int chosen = 0; // the pattern chosen to play: the one shown, or, while another plays, one queued after it
    std::vector<SongEntry> song;
    std::uint32_t seed = 0;                            // the file's: the steps' chances are drawn from it
    bool playSong = false;                             // Start plays the song's rows (the Song window's "Play song")
    std::optional<int> heardRow;                       // the song's row last heard, while a song plays
    std::unique_ptr<platform::Dialog> songWindow;      // the Song window, once opened
    std::unique_ptr<platform::Dialog> stepEditor;   // the step editor, once opened
    std::array<std::string, kTrackCount> unheardFiles; // a track's file that Alt+1..4 could not load, said once
    std::unique_ptr<SampleSlot> preview;               // the sound picked in Browse, heard on its own
    bool previewUnderWay = false;                      // a picked sound is loading
    std::optional<std::string> pickedToHear;           // the pick to hear next, made while one loads
    std::atomic<bool> previewCancelled = false;        // a newer pick stops the load under way
    std::unique_ptr<EditHistory> history;              // made with the window
    // The control of the Mixer, the Song window and the step editor whose change was handed over
    // last (-1 for a button's): changes of one in a row are one edit.
    int lastMixControl = -1;
    int lastSongControl = -1;
    int lastStepControl = -1;
};
