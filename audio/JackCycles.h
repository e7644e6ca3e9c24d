#pragma once

#include <cstdint>
#include <optional>

namespace audio {

// Numbers JACK's process cycles by their first frame. JACK tells a client the first frame of the cycle
// it runs in (jack_last_frame_time), but a client it runs late is told the next cycle's, and then the
// same again in that next cycle; trusting the first jump would count a period twice and move every
// later frame. So a jump is believed only when the following cycle agrees with it: cycles the server
// really ran without the client (an xrun) are then made up a cycle late, and a misnumbered cycle costs
// nothing. However long the stall, its frames are counted: every later frame keeps its place, and what
// fell due meanwhile is a gap.
// Threading: the process callback's own.
class JackCycles {
public:
    struct Cycle {
        std::uint32_t first = 0;  // the cycle's first JACK frame, as counted here
        std::uint32_t missed = 0; // frames of cycles run without the client just before it: make them up
        bool disturbed = false;   // JACK told another frame: the client ran late, or without some cycles
    };

    // The cycle JACK says begins on frame `told` and lasts `frames`.
    Cycle next(std::uint32_t told, std::uint32_t frames)
    {
        Cycle cycle{.first = told};
        if (expected_) {
            // Frames wrap at 2^32: the difference, read as signed, is how far ahead JACK says it is (a
            // stall of half the range, twelve hours at 48 kHz, reads as a count that went back).
            const auto ahead = static_cast<std::int32_t>(told - *expected_);
            cycle.first = *expected_;
            cycle.disturbed = ahead != 0;
            if (ahead != 0 && ahead == lastAhead_) {
                // A count that went back has nothing to make up: the numbering follows JACK's from here.
                if (ahead > 0)
                    cycle.missed = static_cast<std::uint32_t>(ahead);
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
    std::optional<std::uint32_t> expected_;
    std::int32_t lastAhead_ = 0;
};

} // namespace audio
