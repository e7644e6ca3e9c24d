#pragma once

#include "EngineClock.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace audio {

// When the frames a PulseAudio-compatible server asks for are heard, worked out from the frames written
// and the moments the server asks for them, never from the playing position it reports: pipewire-pulse
// reports a sink latency of 0 and a read index that moves a quantum at a time, and PulseAudio's
// interpolated position drifts between its updates, so a clock read off either moves by milliseconds.
//
// The server asks for frames as it plays those before them, so the request for frame `written` comes at
// origin + written / rate, plus however late it is taken up; the least late request of the last second
// gives the origin, free of wake-up jitter, and follows a sound card's clock that runs a little apart from
// the system's. A frame is heard a queue after it is asked for, as the owner sets it.
// Threading: the mainloop thread's own.
class WriteClock {
public:
    explicit WriteClock(double ticksPerFrame = 0) : ticksPerFrame_(ticksPerFrame) {}

    // How long after the server asks for a frame that frame is heard, in clock ticks.
    void setQueue(double ticks) { queue_ = ticks; }

    // Forgets the requests seen: the stream stood still (corked), and its frames move again from here.
    void restart()
    {
        segments_.fill(kNone);
        segmentStart_.reset();
    }

    // A request taken up at `now` for the frames from `firstFrame` (the frames written so far) on: when
    // `firstFrame` is heard.
    double request(double now, std::int64_t firstFrame)
    {
        const double lateness = now - static_cast<double>(firstFrame) * ticksPerFrame_;
        if (!segmentStart_ || now - *segmentStart_ >= kSegmentTicks) {
            // A new segment; the oldest one leaves the window.
            std::rotate(segments_.rbegin(), segments_.rbegin() + 1, segments_.rend());
            segments_.front() = kNone;
            segmentStart_ = now;
        }
        segments_.front() = std::min(segments_.front(), lateness);
        const double origin = *std::min_element(segments_.begin(), segments_.end());
        return origin + static_cast<double>(firstFrame) * ticksPerFrame_ + queue_;
    }

private:
    // The window: four segments of a quarter of a second, each holding its least lateness.
    static constexpr double kSegmentTicks = static_cast<double>(TicksFromSeconds(0.25));
    static constexpr double kNone = std::numeric_limits<double>::infinity();

    double ticksPerFrame_;
    double queue_ = 0;
    std::array<double, 4> segments_{kNone, kNone, kNone, kNone};
    std::optional<double> segmentStart_; // when the newest segment began
};

} // namespace audio
