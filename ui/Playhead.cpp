#include "Playhead.h"

#include "resources/resource.h"

#include <QMetaObject>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// A display shows a new frame this often, at the least; marking faster is work nobody sees.
constexpr platform::Ticks kFrameTicks = platform::TicksFromSeconds(1.0 / 60);

int MillisecondsUntil(platform::Ticks moment)
{
    const auto wait = std::max<platform::Ticks>(0, moment - platform::Now());
    const platform::Ticks frequency = platform::TickFrequency();
    return static_cast<int>(std::min<platform::Ticks>((wait * 1000 + frequency - 1) / frequency, 60'000));
}

} // namespace

Playhead::Playhead(platform::Dialog& window) : window_(window)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &window_, [this] { showHeard(); });
}

void Playhead::post(int step, platform::Ticks heardAt, std::uint32_t run)
{
    if (!posted_.push({.step = step, .heardAt = heardAt, .run = run}))
        return; // the window is far behind: a mark more or less is not missed
    // One wake-up for however many posts arrive before the window takes them.
    if (!wakePending_.exchange(true))
        QMetaObject::invokeMethod(&window_, [this] { takePosted(); }, Qt::QueuedConnection);
}

void Playhead::clear(std::uint32_t run)
{
    cleared_ = run;
    waiting_.clear();
    timer_.stop();
    mark(-1);
    takePosted(); // drops what the ring still holds of the run, and lets the next post wake the window
}

void Playhead::takePosted()
{
    auto drain = [this] {
        while (const auto posted = posted_.pop()) {
            if (posted->run > cleared_)
                waiting_.push_back(*posted);
        }
    };
    drain();
    if (waiting_.empty()) {
        wakePending_.store(false);
        drain(); // a post that came before the flag was down sent no wake-up of its own
    }
    // While steps wait, the frame timer takes the next posts too: the clock wakes the window no more
    // than once a frame, however fast it fires.
    if (!waiting_.empty() && !timer_.isActive())
        timer_.start(MillisecondsUntil(std::max(waiting_.front().heardAt, lastShown_ + kFrameTicks)));
}

void Playhead::showHeard()
{
    const platform::Ticks now = platform::Now();
    // The latest step heard by now; the ones before it were never seen and are skipped.
    std::optional<int> heard;
    while (!waiting_.empty() && waiting_.front().heardAt <= now) {
        heard = waiting_.front().step;
        waiting_.pop_front();
    }
    if (heard) {
        mark(*heard);
        lastShown_ = now;
    }
    takePosted();
}

void Playhead::mark(int step)
{
    std::vector<int> column;
    if (step >= 0 && step < kStepsPerRow) {
        for (int track = 1; track <= kTrackCount; ++track)
            column.push_back(CellId(track, step));
    }
    window_.highlightAround(column);
}
