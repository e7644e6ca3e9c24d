/*
 * Passes changes of the beat document along one path: the document is altered, the history records
 * it if it is an edit, the engine gets a new snapshot, and the views are called with bits saying
 * what changed. Undo and redo join the same path, since the history hands the old state back
 * through a callback that ends in `changed`. A counter stays above zero while views are called, so
 * that their own updates can be told from the user's edits.
 */
#include "BeatSession.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/Mixing.h"

#include <utility>

BeatSession::BeatSession(DrumEngine* engine)
    : engine_(engine), history_([this](const BeatDocument& state) { put(state); })
{
    history_.restart(document_);
}

void BeatSession::edit(const std::string& what, int key, const std::function<void(BeatDocument&)>& change, unsigned changed)
{
    change(document_);
    // Recorded before the views are told, so one that asks for the undo text finds this edit in
    // it. An edit that leaves the document as it was adds no entry, but the views are still
    // called.
    history_.record(document_, what, key);
    this->changed(changed);
}

void BeatSession::follow(const std::function<void(BeatDocument&)>& change, unsigned changed)
{
    // The history is not told, so the change becomes part of the next edit recorded.
    change(document_);
    this->changed(changed);
}

void BeatSession::replace(const BeatDocument& document)
{
    document_ = document;
    heardRow_.reset();
    history_.restart(document_);
    changed(kEverythingChanged);
}

void BeatSession::undo()
{
    history_.undo();
}

void BeatSession::redo()
{
    history_.redo();
}

std::string BeatSession::undoText() const
{
    return history_.undoText();
}

std::string BeatSession::redoText() const
{
    return history_.redoText();
}

void BeatSession::put(const BeatDocument& document)
{
    document_ = document;
    changed(kEverythingChanged);
}

void BeatSession::choosePattern(int index)
{
    const int count = PatternCount(document_.beat);
    // With 3 patterns, 0 to 3 pass and 3 asks for a new one; at kMaxPatterns only existing ones
    // pass.
    if (index < 0 || index > count || index >= kMaxPatterns)
        return;
    const bool playing = engine_ != nullptr && engine_->playing.load();
    if (playing && document_.playSong && !document_.beat.song.empty()) {
        changed(kSongChanged); // the song chooses what plays, and the views follow it
        return;
    }
    // While playing only `chosen` moves; `hear` brings `shown` after it.
    auto choose = [&](BeatDocument& document) {
        document.chosen = index;
        if (!playing)
            ShowPattern(document, index);
    };
    if (index == count) // new patterns are empty, with the length of the one they follow; a redo shows it again
        edit("New pattern", -1,
             [&](BeatDocument& document) {
                 AddPattern(document);
                 choose(document);
             },
             kCellsChanged | kTimingChanged | kSongChanged);
    else
        follow(choose, kCellsChanged | kTimingChanged | kSongChanged);
}

void BeatSession::hear(int pattern, int row)
{
    const std::optional<int> heardRow = row >= 0 ? std::optional(row) : std::nullopt;
    const bool rowMoved = heardRow != heardRow_;
    // Stored before the views are called, so they read the new row. Going from row 2 to row 3 on
    // one pattern takes the last branch.
    heardRow_ = heardRow;
    if (pattern != document_.shown && pattern >= 0 && pattern < PatternCount(document_.beat)) {
        follow(
            [&](BeatDocument& document) {
                ShowPattern(document, pattern);
                if (heardRow)
                    document.chosen = pattern; // a song's pattern plays on as the chosen one when it stops
            },
            kCellsChanged | kTimingChanged | kSongChanged);
    } else if (rowMoved) {
        changed(kSongChanged);
    }
}

void BeatSession::stopHearing()
{
    heardRow_.reset();
    follow(
        [](BeatDocument& document) {
            if (document.chosen != document.shown)
                ShowPattern(document, document.chosen);
            document.chosen = document.shown;
        },
        kCellsChanged | kTimingChanged | kSongChanged);
}

void BeatSession::setPlayView(const PlayView& view)
{
    playView_ = view;
    changed(0);
}

void BeatSession::addView(View view)
{
    views_.push_back(std::move(view));
    ++showing_;
    views_.back()(document_, kEverythingChanged);
    --showing_;
}

void BeatSession::soundsLoaded(const std::vector<std::pair<int, KitPlay>>& layers)
{
    for (const auto& [track, play] : layers) {
        if (track >= 1 && track <= kMaxTracks)
            loadedLayers_[static_cast<std::size_t>(track - 1)] = play;
    }
    publish();
}

// The document says what plays; the slots, what their layers are.
void BeatSession::publish()
{
    if (engine_ == nullptr)
        return;
    engine_->play.edit([&](PlaySnapshot& play) {
        play = SnapshotOf(document_, playView_);
        // Must follow the assignment, which replaces the whole snapshot, layer tables included.
        play.kits = loadedLayers_;
    });
}

void BeatSession::changed(unsigned what)
{
    publish();
    if (engine_ != nullptr && (what & kMixChanged) != 0)
        ApplyGains(*engine_, document_.beat);
    ++showing_;
    for (std::size_t view = 0; view < views_.size(); ++view) // a view may add another as it shows
        views_[view](document_, what);
    --showing_;
}
