#include "Playhead.h"

#include "resources/resource.h"

#include "platform/audio/SpscRing.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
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

void Mark(platform::Dialog& dialog, int step)
{
    std::vector<int> column;
    if (step >= 0 && step < kStepsPerRow) {
        for (int track = 1; track <= kTrackCount; ++track)
            column.push_back(CellId(track, step));
    }
    dialog.highlightAround(column);
}

// UI thread: schedules every posted mark for the moment it is heard.
void TakePosted()
{
    platform::Dialog* dialog = g_window.load(std::memory_order_acquire);
    while (const auto posted = g_posted.pop()) {
        const auto wait = std::max<platform::Ticks>(0, posted->heardAt - platform::Now());
        const platform::Ticks frequency = platform::TickFrequency();
        const int milliseconds = static_cast<int>(std::min<platform::Ticks>((wait * 1000 + frequency - 1) / frequency, 60'000));
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, dialog, [dialog, step = posted->step,
                                                                    generation = posted->generation] {
            if (generation == g_generation.load())
                Mark(*dialog, step);
        });
    }
}

} // namespace

void PostPlayhead(platform::Dialog& dialog, int step, platform::Ticks heardAt)
{
    if (!g_posted.push({.step = step, .heardAt = heardAt, .generation = g_generation.load()}))
        return; // the window is far behind: a mark more or less is not missed
    g_window.store(&dialog, std::memory_order_release);
    QMetaObject::invokeMethod(&dialog, &TakePosted, Qt::QueuedConnection); // the window is the call's context
}

void ClearPlayhead(platform::Dialog& dialog)
{
    g_generation.fetch_add(1);
    dialog.highlightAround({});
}
