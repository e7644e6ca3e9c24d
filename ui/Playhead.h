#pragma once

#include "platform/Clock.h"
#include "platform/SpscRing.h"
#include "platform/qt/Dialog.h"

#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// The playhead: the step that is sounding, marked around its cells while playing: in each row the step
// that row plays, which the window tells (the column of the four tracks unless told).
// The step clock posts each step with the moment it is heard into a ring; the window's frame timer
// drains it and marks the latest step heard, so that the clock never waits on the window nor calls into
// it, however fast the steps come. Steps past 16 mark no column, and Stop clears the mark. The window is
// told the pattern (and the song's row) of each step heard first, so that the grid shows the pattern
// the column marks.
// Threading: post() on the step clock's thread (or the follower's), which never waits in it; the rest on
// the UI thread.
class Playhead {
public:
    // What may post steps: nothing (the timer rests), another program's clock that may start a run at any
    // moment (the timer looks a few times a second), or a run under way (once a frame).
    enum class Expecting { Nothing, RunFromSource, Steps };

    // A step heard: the pattern's step (-1 for none past 16), its pattern, and its song row (-1 outside
    // a song).
    struct Heard {
        int step = -1;
        int pattern = 0;
        int row = -1;
    };

    // The cells a step heard marks.
    using Cells = std::function<std::vector<int>(const Heard&)>;

    Playhead(platform::Dialog& window, std::function<Expecting()> expecting,
             std::function<void(const Heard&)> heard = {}, Cells cells = {});
    Playhead(const Playhead&) = delete;
    Playhead& operator=(const Playhead&) = delete;

    // Step clock: marks `step` at `heardAt`, a clock reading, for the Start `run`.
    void post(const Heard& step, platform::Ticks heardAt, std::uint32_t run);
    // UI thread: looks for posts from now on, as long as `expecting` says they may come.
    void watch();
    // UI thread: clears the mark at once, and drops every post of `run` and the runs before it.
    void clear(std::uint32_t run);

private:
    struct Posted {
        Heard step;
        platform::Ticks heardAt = 0;
        std::uint32_t run = 0;
    };
    void takePosted();
    void showHeard();
    void mark(const Heard& heard);

    platform::Dialog& window_;
    std::function<Expecting()> expecting_;
    std::function<void(const Heard&)> heard_;
    Cells cells_;
    platform::SpscRing<Posted, 256> posted_; // the step clock pushes, the UI thread pops
    std::deque<Posted> waiting_;             // UI thread: posted, not yet heard
    std::uint32_t cleared_ = 0;              // UI thread: posts of this run and before are dropped
    QTimer frame_;                           // UI thread
};
