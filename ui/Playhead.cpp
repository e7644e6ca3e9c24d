#include "Playhead.h"

#include "resources/resource.h"

#include "platform/audio/SpscRing.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <vector>

namespace {

struct PostedStep {
    int step = -1;
    platform::Ticks heardAt = 0;
    unsigned generation = 0;
};

// The step clock pushes, the UI thread pops: the handover goes through atomics that every checker can
// see, and a posted call with nothing in it only says that there is something to take.
platform::audio::SpscRing<PostedStep, 64> g_posted;
// The window the marks are for, handed over with them.
std::atomic<platform::Dialog*> g_window = nullptr;
// Marks posted before the latest Stop are dropped. The UI thread writes it; posts only carry it.
std::atomic<unsigned> g_generation = 0;
// True while the window's timer is set to look at the ring by itself. The clock then posts no call: the
// window wakes once a step, when the step is heard, instead of once more when it is posted.
std::atomic<bool> g_following = false;

// UI thread only.
std::deque<PostedStep> g_waiting; // taken from the ring, not heard yet
platform::Ticks g_lastTaken = 0;  // when the last step taken is heard
platform::Ticks g_stepLength = 0; // between the last two steps taken
QPointer<QTimer> g_timer;

void Mark(platform::Dialog& dialog, int step)
{
    std::vector<int> column;
    if (step >= 0 && step < kStepsPerRow) {
        for (int track = 1; track <= kTrackCount; ++track)
            column.push_back(CellId(track, step));
    }
    dialog.highlightBehind(column);
}

void TakePosted()
{
    const unsigned generation = g_generation.load();
    while (const auto posted = g_posted.pop()) {
        if (posted->generation != generation)
            continue;
        if (g_lastTaken != 0)
            g_stepLength = posted->heardAt - g_lastTaken;
        g_lastTaken = posted->heardAt;
        g_waiting.push_back(*posted);
    }
}

void Follow(platform::Dialog& dialog);

QTimer& TimerFor(platform::Dialog& dialog)
{
    if (g_timer == nullptr || g_timer->parent() != &dialog) {
        delete g_timer;
        g_waiting.clear(); // steps for another window
        g_lastTaken = 0;
        g_stepLength = 0;
        g_timer = new QTimer(&dialog); // goes with the window, and so does following it
        g_timer->setSingleShot(true);
        g_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(g_timer, &QTimer::timeout, &dialog, [&dialog] { Follow(dialog); });
        QObject::connect(g_timer, &QObject::destroyed, [] { g_following.store(false); });
    }
    return *g_timer;
}

// UI thread: marks the latest step heard by now, and sets the timer for the next one.
void Follow(platform::Dialog& dialog)
{
    QTimer& timer = TimerFor(dialog);
    TakePosted();
    const platform::Ticks now = platform::Now();
    std::optional<PostedStep> heard;
    while (!g_waiting.empty() && g_waiting.front().heardAt <= now) {
        heard = g_waiting.front();
        g_waiting.pop_front();
    }
    if (heard)
        Mark(dialog, heard->step);

    platform::Ticks next = 0;
    if (!g_waiting.empty()) {
        next = g_waiting.front().heardAt;
    } else if (heard && g_stepLength > 0) {
        // The next step is posted well before it is heard: look for it then, without being called.
        next = g_lastTaken + g_stepLength;
    } else {
        g_following.store(false);
        std::atomic_thread_fence(std::memory_order_seq_cst); // pairs with the fence in PostPlayhead
        TakePosted(); // a step posted just before the store above did not call
        if (g_waiting.empty())
            return;
        next = g_waiting.front().heardAt;
    }
    g_following.store(true);
    const platform::Ticks wait = std::max<platform::Ticks>(0, next - now);
    const platform::Ticks frequency = platform::TickFrequency();
    const auto milliseconds = std::min<platform::Ticks>((wait * 1000 + frequency - 1) / frequency, 60'000);
    timer.start(static_cast<int>(milliseconds));
}

void FollowPostedWindow()
{
    if (platform::Dialog* dialog = g_window.load(std::memory_order_acquire))
        Follow(*dialog);
}

} // namespace

void PostPlayhead(platform::Dialog& dialog, int step, platform::Ticks heardAt)
{
    if (!g_posted.push({.step = step, .heardAt = heardAt, .generation = g_generation.load()}))
        return; // the window is far behind: a mark more or less is not missed
    g_window.store(&dialog, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst); // the push is seen, or the window is not following
    if (!g_following.load())
        QMetaObject::invokeMethod(&dialog, &FollowPostedWindow, Qt::QueuedConnection); // the window is the call's context
}

void ClearPlayhead(platform::Dialog& dialog)
{
    g_generation.fetch_add(1);
    if (g_timer != nullptr)
        g_timer->stop();
    g_following.store(false);
    g_waiting.clear();
    g_lastTaken = 0;
    g_stepLength = 0;
    dialog.highlightBehind({});
}
