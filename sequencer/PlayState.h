#pragma once

#include "SequencerCore.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// What plays, published whole. The window's thread edits a draft and publishes a copy of it with every
// change; a thread that fires steps holds the latest for as long as it reads it, so a step never mixes
// an old setting with a new one, and nothing of tens of kilobytes is copied at each step. The window's
// thread frees an old copy once no reader holds it: a reader never allocates, frees, copies or waits.
// Threading: draft() and edit() on the window's thread (or a thread that owns the engine alone); read()
// on the readers' threads, each with its own slot.
class PlayState {
public:
    enum class Reader { StepClock, Follower, Count };

private:
    // A reader's slot: the snapshot it holds, and how many of its holds are alive (its thread's alone).
    struct Slot {
        std::atomic<const PlaySnapshot*> held = nullptr;
        int holds = 0;
    };

public:
    // The published snapshot, kept for its reader while this lives. A read on a slot that already holds
    // one gives that one again, so that everything a reader takes in one go belongs together.
    class Hold {
    public:
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        const PlaySnapshot& operator*() const { return *play_; }
        const PlaySnapshot* operator->() const { return play_; }

    private:
        friend class PlayState;
        Hold(Slot& slot, const PlaySnapshot& play) : slot_(slot), play_(&play) {}
        Slot& slot_;
        const PlaySnapshot* play_;
    };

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

    // The latest published snapshot, held for `reader`.
    Hold read(Reader reader) const;

private:
    void publish();

    PlaySnapshot draft_;
    std::atomic<const PlaySnapshot*> published_;
    mutable std::array<Slot, static_cast<std::size_t>(Reader::Count)> slots_{};
    std::vector<std::unique_ptr<const PlaySnapshot>> retired_; // the window's thread only
};
