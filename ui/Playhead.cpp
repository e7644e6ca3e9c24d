#include "Playhead.h"

#include "resources/resource.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// Marks posted before the latest Stop are dropped. The UI thread writes it; posts only carry it.
std::atomic<unsigned> g_generation = 0;

void Mark(platform::Dialog& dialog, int step)
{
    std::vector<int> column;
    if (step >= 0 && step < kStepsPerRow) {
        for (int track = 1; track <= kTrackCount; ++track)
            column.push_back(CellId(track, step));
    }
    dialog.highlightBehind(column);
}

} // namespace

void PostPlayhead(platform::Dialog& dialog, int step, platform::Ticks heardAt)
{
    const unsigned generation = g_generation.load();
    QPointer<platform::Dialog> window(&dialog);
    QMetaObject::invokeMethod(
        &dialog,
        [window, step, heardAt, generation] {
            const auto wait = std::max<platform::Ticks>(0, heardAt - platform::Now());
            const int milliseconds =
                static_cast<int>(std::min<platform::Ticks>(wait * 1000 / platform::TickFrequency(), 60'000));
            QTimer::singleShot(milliseconds, Qt::PreciseTimer, window.data(), [window, step, generation] {
                if (window != nullptr && generation == g_generation.load())
                    Mark(*window, step);
            });
        },
        Qt::QueuedConnection);
}

void ClearPlayhead(platform::Dialog& dialog)
{
    g_generation.fetch_add(1);
    dialog.highlightBehind({});
}
