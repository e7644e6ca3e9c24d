// When the frames a server asks for are heard, from the frames written and the moments they are asked
// for: late wake-ups, PipeWire's requests that come a quantum at a time, a stall and its catch-up must
// all leave the frames on one straight line of time, the one the least late requests draw.
#include "audio/WriteClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using audio::WriteClock;

constexpr double kTicksPerFrame = 1e9 / 48000; // nanoseconds at 48 kHz
constexpr double kQueue = 20e6;                 // 20 ms from a request to the speaker

struct Request {
    double now;
    std::int64_t firstFrame;
};

// Requests of `frames` each, `perCycle` of them asked together at the start of each cycle (PipeWire's
// quantum; 1 for PulseAudio), each taken up late by up to `jitter` ticks, and on time once a cycle in 20.
std::vector<Request> Requests(int frames, int perCycle, double jitter, double seconds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, jitter);
    std::vector<Request> requests;
    const std::int64_t cycleFrames = static_cast<std::int64_t>(frames) * perCycle;
    for (std::int64_t cycle = 0; static_cast<double>(cycle * cycleFrames) * kTicksPerFrame < seconds * 1e9; ++cycle) {
        const double asked = 1e9 + static_cast<double>(cycle * cycleFrames) * kTicksPerFrame;
        for (int i = 0; i < perCycle; ++i) {
            const double lateness = cycle % 20 == 0 ? 0.0 : late(random);
            requests.push_back({asked + lateness, cycle * cycleFrames + static_cast<std::int64_t>(i) * frames});
        }
    }
    return requests;
}

// Runs the requests through a clock; returns each one's heard moment less where the ideal line puts it.
std::vector<double> Offsets(const std::vector<Request>& requests)
{
    WriteClock clock(kTicksPerFrame);
    clock.setQueue(kQueue);
    std::vector<double> offsets;
    for (const Request& request : requests) {
        const double heard = clock.request(request.now, request.firstFrame);
        offsets.push_back(heard - (1e9 + static_cast<double>(request.firstFrame) * kTicksPerFrame + kQueue));
    }
    return offsets;
}

TEST(WriteClock, FramesStayOnOneLineOfTime)
{
    const struct {
        const char* what;
        std::vector<Request> requests;
        double line; // where the frames settle against the ideal line, in ticks
    } cases[] = {
        {"PulseAudio: 256 frames at a time, wake-ups up to 2 ms late", Requests(256, 1, 2e6, 5), 0},
        {"PipeWire: two requests a quantum of 512, up to 2 ms late", Requests(256, 2, 2e6, 5), -256 * kTicksPerFrame},
        {"PipeWire: a quantum of 1024 in four requests", Requests(256, 4, 1e6, 5), -768 * kTicksPerFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> offsets = Offsets(c.requests);
        // Once the first on-time requests of each kind are seen, every frame lies on the line exactly.
        for (std::size_t i = 8; i < offsets.size(); ++i)
            ASSERT_NEAR(offsets[i], c.line, 1.0) << "request " << i;
    }
}

TEST(WriteClock, AStallAndItsCatchUpMoveNoFrame)
{
    std::vector<Request> requests = Requests(256, 1, 0, 1);
    // The client stalls for 100 ms; then it writes all that was asked meanwhile at once, late, and goes on.
    const std::int64_t next = requests.back().firstFrame + 256;
    const double stalledUntil = requests.back().now + 0.1e9;
    requests.push_back({stalledUntil, next});
    const std::int64_t caughtUp = next + 4800 + 256;
    for (int i = 0; i < 100; ++i)
        requests.push_back({1e9 + static_cast<double>(caughtUp + i * 256) * kTicksPerFrame, caughtUp + i * 256});
    for (const double offset : Offsets(requests))
        ASSERT_NEAR(offset, 0.0, 1.0);
}

TEST(WriteClock, FollowsAClockThatRunsApartAndStartsAfreshAfterACork)
{
    // A sound card 200 ppm slower than the system clock: requests come ever later. The line follows it
    // within the window (a second at most), so no frame is ever more than 0.2 ms off.
    std::vector<Request> slow = Requests(256, 1, 0, 10);
    for (Request& request : slow)
        request.now += (request.now - 1e9) * 200e-6;
    std::vector<double> offsets = Offsets(slow);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const double drift = (slow[i].now - 1e9) * 200e-6 / (1 + 200e-6);
        ASSERT_NEAR(offsets[i], drift, 0.2e6 + 1.0) << "request " << i;
    }

    // Corked for 3 s, the frames stood still: after a restart the line is the one the new requests draw.
    WriteClock clock(kTicksPerFrame);
    clock.setQueue(kQueue);
    EXPECT_NEAR(clock.request(1e9, 0), 1e9 + kQueue, 1.0);
    clock.restart();
    EXPECT_NEAR(clock.request(4e9, 256), 4e9 + kQueue, 1.0) << "the frames before the cork do not hold it back";
}

} // namespace
