// What plays is published whole: a reader on another thread takes one snapshot or the next, never a
// mix of two, while the window's thread publishes and frees old ones.
#include "sequencer/PlayState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(PlayState, AReaderNeverSeesHalfOfAnEdit)
{
    PlayState state;
    auto publish = [&state](std::int32_t n) {
        state.edit([n](PlaySnapshot& play) {
            play.length = n;
            play.cells[kMaxTracks - 1] = static_cast<std::uint16_t>(n);
            play.midiNotes[kMaxTracks - 1] = n;
            play.beatsPerMinute = n;
        });
    };
    publish(0);
    constexpr int kEdits = 20000;
    std::atomic<bool> done = false;
    std::atomic<long> torn = 0, reads = 0;
    std::thread reader([&] {
        std::int32_t last = 0;
        while (!done.load()) {
            const PlayState::Hold play = state.read(PlayState::Reader::StepClock);
            // Every field of one edit carries the same number.
            if (play->beatsPerMinute != play->length || play->cells[kMaxTracks - 1] != static_cast<std::uint16_t>(play->length) ||
                play->midiNotes[kMaxTracks - 1] != play->length || play->length < last)
                ++torn;
            last = play->length;
            ++reads;
        }
    });
    while (reads.load() == 0)
        std::this_thread::yield();
    // Edits go on until the reader has taken many snapshots while they were being published.
    std::int32_t n = 0;
    for (const long readsBefore = reads.load(); ++n <= kEdits || reads.load() < readsBefore + 1000;)
        publish(n);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(state.read(PlayState::Reader::Follower)->length, n - 1) << "the last edit is what plays";
}

// A reader reads the published snapshot in place, for as long as it holds it: publishes after it free
// the ones no one holds (their memory goes to the next copies), never the one held.
TEST(PlayState, ASnapshotHeldIsNotFreedByLaterPublishes)
{
    PlayState state;
    auto publish = [&state](std::int32_t n) {
        state.edit([n](PlaySnapshot& play) {
            play.length = n;
            play.tracks = kMaxTracks;
            play.cells.fill(static_cast<std::uint16_t>(n));
            play.patterns[kMaxPatterns - 1].values[kMaxTracks - 1][kStepsPerRow - 1].velocity = static_cast<std::uint8_t>(n);
        });
    };
    publish(7);
    const PlayState::Hold held = state.read(PlayState::Reader::StepClock);
    const PlaySnapshot* const address = &*held;
    for (std::int32_t n = 8; n < 108; ++n)
        publish(n);
    EXPECT_EQ(held->length, 7);
    CellRows seven;
    seven.fill(7);
    EXPECT_EQ(held->cells, seven);
    EXPECT_EQ(held->patterns[kMaxPatterns - 1].values[kMaxTracks - 1][kStepsPerRow - 1].velocity, 7);
    {
        const PlayState::Hold again = state.read(PlayState::Reader::StepClock);
        EXPECT_EQ(&*again, address) << "a reader that holds one is given the same again, so what it reads belongs together";
        const PlayState::Hold other = state.read(PlayState::Reader::Follower);
        EXPECT_EQ(other->length, 107) << "another reader takes the latest";
    }
    EXPECT_EQ(held->length, 7) << "the inner hold's end leaves the outer one held";
    publish(108);
    EXPECT_EQ(held->length, 7);
}

TEST(PlayState, AReadAfterAHoldEndsTakesTheLatest)
{
    PlayState state;
    state.edit([](PlaySnapshot& play) { play.length = 1; });
    {
        const PlayState::Hold held = state.read(PlayState::Reader::StepClock);
        state.edit([](PlaySnapshot& play) { play.length = 2; });
        EXPECT_EQ(held->length, 1);
    }
    EXPECT_EQ(state.read(PlayState::Reader::StepClock)->length, 2);
}

} // namespace
