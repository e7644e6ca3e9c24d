#pragma once

#include "platform/Clock.h"
#include "platform/SpscRing.h"
#include "platform/qt/Dialog.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>

// The playhead: the column of the step that is sounding, marked around its four cells while playing.
// The step clock posts each step with the moment it is heard; the window marks it then. Steps past 16
// mark no column, and Stop clears the mark. However fast the steps come, the window repaints the mark
// at most once a frame of its own, showing the latest step heard.
// Threading: post() on the step clock's thread, which never waits in it; the rest on the UI thread.
class Playhead {
public:
    explicit Playhead(platform::Dialog& window);
    Playhead(const Playhead&) = delete;
    Playhead& operator=(const Playhead&) = delete;

    // Step clock: marks `step` (-1 for none) at `heardAt`, a clock reading, for the Start `run`.
    void post(int step, platform::Ticks heardAt, std::uint32_t run);
    // UI thread: clears the mark at once, and drops every post of `run` and the runs before it.
    void clear(std::uint32_t run);

private:
    struct Posted {
        int step = -1;
        platform::Ticks heardAt = 0;
        std::uint32_t run = 0;
    };
    void takePosted();
    void showHeard();
    void mark(int step);

    platform::Dialog& window_;
    platform::SpscRing<Posted, 64> posted_;  // the step clock pushes, the UI thread pops
    std::atomic<bool> wakePending_ = false;  // set by the step clock, cleared by the UI thread
    std::deque<Posted> waiting_;             // UI thread: posted, not yet heard
    std::uint32_t cleared_ = 0;              // UI thread: posts of this run and before are dropped
    platform::Ticks lastShown_ = 0;          // UI thread
    QTimer timer_;                           // UI thread
};
