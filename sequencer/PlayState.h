#pragma once

#include "SequencerCore.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// What plays, published whole. The window's thread edits a draft and publishes a copy of it with every
// change; a thread that fires steps takes a copy of the latest at each step, so a step never mixes an
// old setting with a new one. The window's thread frees an old copy once no reader is taking it: a
// reader never allocates, frees or waits for the window.
// Threading: draft() and edit() on the window's thread (or a thread that owns the engine alone); read()
// on the readers' threads, each with its own slot.
class PlayState {
public:
    enum class Reader { StepClock, Follower, Count };

    PlayState();
    ~PlayState();
    PlayState(const PlayState&) = delete;
    PlayState& operator=(const PlayState&) = delete;

    const PlaySnapshot& draft() const { return draft_; }
    // Changes the draft and publishes it.
    template <class Change>
    void edit(Change&& change)
    {
        change(draft_);
        publish();
    }

    // The latest published snapshot.
    PlaySnapshot read(Reader reader) const;

private:
    void publish();

    PlaySnapshot draft_;
    std::atomic<PlaySnapshot*> published_;
    // The snapshot each reader is taking a copy of, so that it is not freed under it.
    mutable std::array<std::atomic<PlaySnapshot*>, static_cast<std::size_t>(Reader::Count)> taking_{};
    std::vector<std::unique_ptr<PlaySnapshot>> retired_; // the window's thread only
};
