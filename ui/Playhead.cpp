#include "Playhead.h"

#include "resources/resource.h"

#include <optional>
#include <vector>

namespace {

// A display shows a new frame this often, at the least; marking faster is work nobody sees.
constexpr int kFrameMilliseconds = 16;
// How often the window looks for a run that another program's clock may start.
constexpr int kListeningMilliseconds = 100;

} // namespace

Playhead::Playhead(platform::Dialog& window, std::function<Expecting()> expecting, std::function<void(const Heard&)> heard,
                   Cells cells)
    : window_(window), expecting_(std::move(expecting)), heard_(std::move(heard)), cells_(std::move(cells))
{
    frame_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frame_, &QTimer::timeout, &window_, [this] { showHeard(); });
    watch();
}

void Playhead::post(const Heard& step, platform::Ticks heardAt, std::uint32_t run)
{
    // A full ring means the window is far behind: a mark more or less is not missed.
    posted_.push({.step = step, .heardAt = heardAt, .run = run});
}

void Playhead::watch()
{
    const Expecting expecting = expecting_();
    if (expecting == Expecting::Nothing && waiting_.empty()) {
        frame_.stop();
        return;
    }
    const int interval = expecting == Expecting::RunFromSource && waiting_.empty() ? kListeningMilliseconds : kFrameMilliseconds;
    if (!frame_.isActive() || frame_.interval() != interval)
        frame_.start(interval);
}

void Playhead::clear(std::uint32_t run)
{
    cleared_ = run;
    waiting_.clear();
    mark({});
    takePosted(); // drops what the ring still holds of the run
    watch();
}

void Playhead::takePosted()
{
    while (const auto posted = posted_.pop()) {
        if (posted->run > cleared_)
            waiting_.push_back(*posted);
    }
}

void Playhead::showHeard()
{
    takePosted();
    const platform::Ticks now = platform::Now();
    // The latest step heard by now; the ones before it were never seen and are skipped.
    std::optional<Heard> heard;
    while (!waiting_.empty() && waiting_.front().heardAt <= now) {
        heard = waiting_.front().step;
        waiting_.pop_front();
    }
    if (heard) {
        if (heard_)
            heard_(*heard);
        mark(*heard);
    }
    watch();
}

void Playhead::mark(const Heard& heard)
{
    std::vector<int> cells;
    if (heard.step >= 0 && heard.step < kStepsPerRow) {
        if (cells_) {
            cells = cells_(heard);
        } else {
            for (int track = 1; track <= kTrackCount; ++track)
                cells.push_back(CellId(track, heard.step));
        }
    }
    window_.highlightAround(cells);
}
