#pragma once

#include "EditHistory.h"

#include "sequencer/BeatDocument.h"
#include "sequencer/BeatPlay.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct DrumEngine;

// What a change touched, so that a view shows only that.
enum BeatChange : unsigned {
    kTimingChanged = 1u << 0,  // the tempo, the length or the resolution
    kFilesChanged = 1u << 1,   // a track's sound
    kCellsChanged = 1u << 2,   // the pattern shown, or its cells
    kMixChanged = 1u << 3,     // the mix, the feel, the accents or the MIDI settings
    kStepChanged = 1u << 4,    // a step's values
    kSongChanged = 1u << 5,    // the patterns there are, the one chosen, the song, the row heard
    kTracksChanged = 1u << 6,  // the tracks there are, or their names
    kEverythingChanged = ~0u,
};

// The beat being edited and the windows that show it. Every edit comes here: the session makes it on
// the document, keeps it for undo, hands what plays to the engine in one publication, and tells every
// view what changed. A window writes nothing but through it, and reads the document, never another
// window's controls. Threading: the window's thread.
class BeatSession {
public:
    using View = std::function<void(const BeatDocument& document, unsigned changed)>;

    // `engine` may be null (a window without sound).
    explicit BeatSession(DrumEngine* engine);

    const BeatDocument& document() const { return document_; }

    // An edit, `what` as Undo names it ("Tempo change"); edits of one `key` in a row are one (-1: never).
    void edit(const std::string& what, int key, const std::function<void(BeatDocument&)>& change, unsigned changed);
    // A change that is no edit: the pattern the playhead hears is shown, a pattern is queued.
    void follow(const std::function<void(BeatDocument&)>& change, unsigned changed);
    // A new document (the defaults, a file opened): it starts a history of its own.
    void replace(const BeatDocument& document);

    void undo();
    void redo();
    // "Undo Tempo change", or empty when there is nothing to undo; the same for redo.
    std::string undoText() const;
    std::string redoText() const;

    // Chooses pattern `index`; one past the last adds an empty one (up to 16) with the length of the last.
    // While stopped it is shown at once; while a pattern plays it is queued, to start right after the last
    // step of the pass under way, and the views follow it when it is heard. While a song plays, the song
    // chooses.
    void choosePattern(int index);
    // A step of `pattern` (on song row `row`, -1 outside a song) is heard: the views show that pattern.
    void hear(int pattern, int row);
    // Stopped: the pattern queued is shown, and the song's place no longer.
    void stopHearing();
    // The song's row last heard, while a song plays.
    const std::optional<int>& heardRow() const { return heardRow_; }

    // The tempo and resolution a run plays, as a Start or the source's start takes them.
    const PlayView& playView() const { return playView_; }
    void setPlayView(const PlayView& view);

    // Views are being shown: the changes of their controls meanwhile are not edits.
    bool showing() const { return showing_ > 0; }
    // Adds a view, shown at once; it is told of every change until the session goes.
    void addView(View view);

    // What the tracks' slots hold since their sounds loaded: each listed track's kit instrument's layer
    // table (empty for a plain sound or none), published with what plays from now on, so that a hit
    // chooses among the layers its slot holds.
    void soundsLoaded(const std::vector<std::pair<int, KitPlay>>& layers);

private:
    void changed(unsigned what);
    void publish();
    void put(const BeatDocument& document);

    DrumEngine* engine_;
    BeatDocument document_;
    PlayView playView_;
    std::optional<int> heardRow_;
    std::vector<View> views_;
    std::array<KitPlay, kMaxTracks> loadedLayers_{}; // [track - 1]
    int showing_ = 0;
    EditHistory history_;
};
