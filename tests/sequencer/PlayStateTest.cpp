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
            play.cells = static_cast<std::uint64_t>(n);
            play.midiNotes[3] = n;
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
            const PlaySnapshot play = state.read(PlayState::Reader::StepClock);
            // Every field of one edit carries the same number.
            if (play.beatsPerMinute != play.length || play.cells != static_cast<std::uint64_t>(play.length) ||
                play.midiNotes[3] != play.length || play.length < last)
                ++torn;
            last = play.length;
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
    EXPECT_EQ(state.read(PlayState::Reader::Follower).length, n - 1) << "the last edit is what plays";
}

} // namespace
