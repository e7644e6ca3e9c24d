#pragma once

#include "BeatSession.h"
#include "DialogProcs.h"
#include "Playhead.h"

#include "sequencer/Beat.h"
#include "sequencer/Mixing.h"
#include "sequencer/DrumKit.h"

#include "audio/SampleSlot.h"

#include "platform/qt/Dialog.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A sound heard on its own: a file picked in Browse, or a layer of a kit's instrument; its voice at
// `gains`, its note at `gain`.
struct PreviewSound {
    std::string name;                // the file, or what the kit's layer goes by
    std::vector<LayerSource> layers; // a kit's layer, loaded instead of the file
    StereoGains gains;
    float gain = 1.0f;
};

// What the main window keeps between commands (see platform::Dialog::procedureState): the session of
// the beat it shows, and what it does meanwhile. Start shows boxes that run nested event loops: commands
// that arrive meanwhile must not run into it, and a leave command waits for its end.
struct MainWindowState {
    bool startUnderWay = false;
    std::optional<int> deferredLeave;
    // Sounds load on a worker while the window answers: how many loads wait in nested event loops, and
    // a Start asked for meanwhile, which comes once they are done.
    int loadsUnderWay = 0;
    bool deferredStart = false;
    std::optional<std::filesystem::path> patternFile; // the open pattern file, once one is opened or saved
    std::optional<Beat> patternInFile;                 // what that file holds, as the window read it
    bool changedSinceSaved = false;                    // the window no longer shows patternInFile
    std::unique_ptr<BeatSession> session;              // made with the window
    bool showingFollowedTempo = false;                 // the tempo box shows another program's: no edit
    std::unique_ptr<Playhead> playhead;                // made with the window, before the step clock starts
    std::unique_ptr<QTimer> jackWatch;                 // with JACK's output: says when its server went away
    std::uint64_t jackLossesSeen = 0;
    std::unique_ptr<platform::Dialog> mixer;           // the Mixer window, once opened
    std::unique_ptr<platform::Dialog> songWindow;      // the Song window, once opened
    std::unique_ptr<platform::Dialog> stepEditor;   // the step editor, once opened
    std::unique_ptr<platform::Dialog> kitsWindow;      // the Kits window, once opened
    // The kit a row's "Sound from kit" lists, as read when that menu opened, and how the beat names it.
    std::optional<DrumKit> rowMenuKit;
    std::string rowMenuKitReference;
    std::array<std::string, kMaxTracks> unheardFiles;  // a track's file that Alt+1..4 could not load, said once
    std::unique_ptr<SampleSlot> preview;               // the sound picked in Browse, heard on its own
    bool previewUnderWay = false;                      // a picked sound is loading
    std::optional<PreviewSound> pickedToHear;          // the pick to hear next, made while one loads
    std::atomic<bool> previewCancelled = false;        // a newer pick stops the load under way
    bool exportStems = false;                          // Ctrl+E's Stems box, as it was last left
};

// The session of the main window `dialog` (made with it).
inline BeatSession& SessionOf(platform::Dialog& dialog)
{
    return *dialog.procedureState<MainWindowState>().session;
}
