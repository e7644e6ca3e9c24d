// The one sequencer's cost per step, on the own tempo: a pattern of plain checked steps against the same
// with every step's velocity, probability, condition, nudge and ratchet set, MIDI notes included.
// Usage: sequencer_core_bench [steps]   (default 2 000 000; prints nanoseconds a step for each)
#include "sequencer/SequencerCore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

struct Counting final : SequencerSink {
    long notes = 0;
    long messages = 0;
    void note(int, std::int64_t, float) override { ++notes; }
    void midi(std::int64_t, const std::uint8_t*, int) override { ++messages; }
};

double NanosecondsAStep(const PlaySnapshot& play, long steps, Counting& counted)
{
    constexpr double kFramesPerStep = 6000;
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0}, true);
    const auto began = std::chrono::steady_clock::now();
    // In blocks of 256 frames, as JACK's cycles hand them.
    const auto end = static_cast<std::int64_t>(static_cast<double>(steps) * kFramesPerStep);
    for (std::int64_t begin = 0; begin < end; begin += 256)
        sequencer.render(play, begin, begin + 256, counted);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return seconds * 1e9 / static_cast<double>(steps);
}

} // namespace

int main(int argc, char** argv)
{
    const long steps = argc > 1 ? std::atol(argv[1]) : 2'000'000;
    PlaySnapshot plain;
    plain.cells.fill(0xFFFF); // every track on every step
    plain.swing = 58;
    PlaySnapshot full = plain;
    for (auto& track : full.patterns[0].values) {
        for (std::size_t step = 0; step < track.size(); ++step)
            track[step] = {.velocity = 90, .probability = 80, .condition = {.kind = StepCondition::Kind::Every, .pass = 1, .every = 1},
                           .nudge = static_cast<std::int8_t>(step % 2 == 0 ? -20 : 20), .ratchet = 4};
    }
    Counting plainCount;
    Counting fullCount;
    const double plainCost = NanosecondsAStep(plain, steps, plainCount);
    const double fullCost = NanosecondsAStep(full, steps, fullCount);
    std::printf("sequencer core, %ld steps of four tracks, MIDI notes and clock\n", steps);
    std::printf("  plain steps        %.1f ns a step (%ld notes)\n", plainCost, plainCount.notes);
    std::printf("  every value set    %.1f ns a step (%ld notes, rolled four times at 80 %%)\n", fullCost, fullCount.notes);
    return 0;
}
