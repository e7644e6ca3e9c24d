#pragma once

#include <atomic>
#include <thread>

class Playhead;

// The follower's thread procedure: follows g_engine's incoming events until `quit` is set and the
// output's waiter is woken, posting steps to `playhead` when there is one.
void FollowIncoming(Playhead* playhead);

// Follows what comes in from other programs through JACK on a thread of its own, from construction
// until destruction: a note on midi_in plays its tracks, and while another program's clock leads
// (--sync), its steps are fired here and its starts, stops and tempo reach the main window.
// Needs g_engine with its window; without an output that takes anything in, the thread only waits.
// Destroy it on the UI thread after `quit` is set: the destructor keeps handling the window's events
// until the thread has returned. A trigger of this thread that fails shows no box: its failure is kept
// and said on the window's thread (SayNoteFailure).
class FollowThread {
public:
    FollowThread();
    ~FollowThread();
    FollowThread(const FollowThread&) = delete;
    FollowThread& operator=(const FollowThread&) = delete;

private:
    std::atomic<bool> ended_ = false;
    std::thread thread_;
};
