// Numbering JACK's cycles: a cycle JACK numbers as the next one (it ran the client late) moves nothing,
// and cycles it ran without the client are made up once the next cycle confirms them.
#include "audio/JackCycles.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using audio::JackCycles;

struct CyclesCase {
    const char* what;
    std::vector<std::uint32_t> told;     // what JACK said, cycle by cycle (256 frames each)
    std::vector<std::uint32_t> first;    // the cycles' first frames as counted
    std::vector<std::uint32_t> missed;   // frames made up before each
    std::vector<bool> disturbed;         // JACK told another frame than the count's
};

TEST(JackCycles, JumpsAreBelievedOnlyWhenTheNextCycleAgrees)
{
    const std::vector<CyclesCase> cases = {
        {"steady", {1000, 1256, 1512}, {1000, 1256, 1512}, {0, 0, 0}, {false, false, false}},
        {"a late cycle told as the next, then the next told again", {1000, 1512, 1512, 1768}, {1000, 1256, 1512, 1768}, {0, 0, 0, 0},
         {false, true, false, false}},
        {"one cycle run without the client", {1000, 1512, 1768, 2024}, {1000, 1256, 1768, 2024}, {0, 0, 256, 0},
         {false, true, true, false}},
        {"three cycles run without it", {1000, 2024, 2280}, {1000, 1256, 2280}, {0, 0, 768}, {false, true, true}},
        {"frames wrap at 2^32", {4294967040u, 0, 256}, {4294967040u, 0, 256}, {0, 0, 0}, {false, false, false}},
        // Longer than a second: counted all the same, or every later note would come two seconds late.
        {"a stall of two seconds", {1000, 97256, 97512, 97768}, {1000, 1256, 97512, 97768}, {0, 0, 96000, 0},
         {false, true, true, false}},
        {"a count that went back follows JACK's", {1000, 744, 1000, 1256}, {1000, 1256, 1000, 1256}, {0, 0, 0, 0},
         {false, true, true, false}},
    };
    for (const CyclesCase& c : cases) {
        SCOPED_TRACE(c.what);
        JackCycles cycles;
        for (std::size_t i = 0; i < c.told.size(); ++i) {
            const JackCycles::Cycle cycle = cycles.next(c.told[i], 256);
            EXPECT_EQ(cycle.first, c.first[i]) << "cycle " << i;
            EXPECT_EQ(cycle.missed, c.missed[i]) << "cycle " << i;
            EXPECT_EQ(cycle.disturbed, c.disturbed[i]) << "cycle " << i;
        }
    }
}

} // namespace
