#pragma once

#include <cstdint>
#include <optional>

namespace audio {

// Numbers JACK's process cycles by their first frame. JACK tells a client the first frame of the cycle
// it runs in (jack_last_frame_time), but a client it runs late is told the next cycle's, and then the
// same again in that next cycle; trusting the first jump would count a period twice and move every
// later frame. So a jump is believed only when the following cycle agrees with it: cycles the server
// really ran without the client (an xrun) are then made up a cycle late, and a misnumbered cycle costs
// nothing.
// Threading: the process callback's own.
class JackCycles {
public:
    struct Cycle {
        std::uint32_t first = 0;  // the cycle's first JACK frame, as counted here
        std::uint32_t missed = 0; // frames of cycles run without the client just before it: make them up
        bool restarted = false;   // a stall longer than `maxMissed`: the count starts afresh here
        bool disturbed = false;   // JACK told another frame: the client ran late, or without some cycles
    };

    explicit JackCycles(std::uint32_t maxMissed) : maxMissed_(maxMissed) {}

    // The cycle JACK says begins on frame `told` and lasts `frames`.
    Cycle next(std::uint32_t told, std::uint32_t frames)
    {
        Cycle cycle{.first = told};
        if (expected_) {
            // Frames wrap at 2^32: the difference, read as signed, is how far ahead JACK says it is.
            const auto ahead = static_cast<std::int32_t>(told - *expected_);
            cycle.first = *expected_;
            cycle.disturbed = ahead != 0;
            if (ahead != 0 && ahead == lastAhead_) {
                if (ahead > 0 && static_cast<std::uint32_t>(ahead) <= maxMissed_)
                    cycle.missed = static_cast<std::uint32_t>(ahead);
                else
                    cycle.restarted = true; // a long stall, or a count that went back
                cycle.first = told;
                lastAhead_ = 0;
            } else {
                lastAhead_ = ahead;
            }
        }
        expected_ = cycle.first + frames;
        return cycle;
    }

private:
    std::uint32_t maxMissed_;
    std::optional<std::uint32_t> expected_;
    std::int32_t lastAhead_ = 0;
};

} // namespace audio
