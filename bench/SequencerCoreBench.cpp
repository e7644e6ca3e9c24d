// The one sequencer's cost per step, on the own tempo: a pattern of plain checked steps against the same
// with every step's velocity, probability, condition, nudge and ratchet set, MIDI notes included; with
// four tracks, and with thirty-two, every cell checked, and those with the humanize at its widest; and
// eighteen tracks (a kit's worth) of plain sounds against the same as kit instruments of four layers,
// chosen by velocity and drawn, so that the layer choice's cost shows.
// Usage: sequencer_core_bench [steps]   (default 2 000 000 of four tracks, an eighth of that of 32;
//                                        prints nanoseconds a step for each, and that step's share of
//                                        a core at 120 BPM 1/16)
#include "sequencer/SequencerCore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

struct Counting final : SequencerSink {
    long notes = 0;
    long messages = 0;
    void note(int, std::int64_t, float, int) override { ++notes; }
    void midi(std::int64_t, const std::uint8_t*, int) override { ++messages; }
};

double NanosecondsAStep(const PlaySnapshot& play, long steps, Counting& counted)
{
    constexpr double kFramesPerStep = 6000;
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0, .rate = 48000}, true);
    const auto began = std::chrono::steady_clock::now();
    // In blocks of 256 frames, as JACK's cycles hand them.
    const auto end = static_cast<std::int64_t>(static_cast<double>(steps) * kFramesPerStep);
    for (std::int64_t begin = 0; begin < end; begin += 256)
        sequencer.render(play, begin, begin + 256, counted);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return seconds * 1e9 / static_cast<double>(steps);
}

// The step of 120 BPM at 1/16, as the README's other rows play: the share of a core a step's cost takes.
constexpr double kNanosecondsAStepAt120 = 0.125e9;

struct Take {
    double nanoseconds = 0;
    long notes = 0;
};

// Every track of `tracks` checked on every step, plain or with every step value set, humanized or not,
// and each track a kit instrument's or not.
Take Measure(int tracks, bool values, long steps, bool humanized = false, const KitPlay* kit = nullptr)
{
    PlaySnapshot play;
    if (kit != nullptr)
        play.kits.fill(*kit);
    if (humanized) {
        play.humanizeMs = kMaxHumanizeMs;
        play.humanizeVelocity = kMaxHumanizeVelocity;
    }
    play.tracks = tracks;
    play.cells.fill(0xFFFF);
    play.swing = 58;
    if (values) {
        for (auto& track : play.patterns[0].values) {
            for (std::size_t step = 0; step < track.size(); ++step)
                track[step] = {.velocity = 90, .probability = 80, .condition = {.kind = StepCondition::Kind::Every, .pass = 1, .every = 1},
                               .nudge = static_cast<std::int8_t>(step % 2 == 0 ? -20 : 20), .ratchet = 4};
        }
    }
    Counting counted;
    const double nanoseconds = NanosecondsAStep(play, steps, counted);
    return {.nanoseconds = nanoseconds, .notes = counted.notes};
}

void Print(const char* label, const Take& take, const char* notes)
{
    std::printf("  %-28s %.1f ns a step (%ld notes%s); %.4f %% of a core at 120 BPM 1/16\n", label, take.nanoseconds, take.notes,
                notes, 100.0 * take.nanoseconds / kNanosecondsAStepAt120);
}

// Four layers a quarter of the velocities each, as a kit's instrument keeps them, or four over every
// velocity to draw from.
KitPlay FourLayers(SampleSelection selection)
{
    KitPlay kit{.layerCount = 4, .selection = selection, .gain = 0.9f};
    for (std::size_t i = 0; i < 4; ++i) {
        kit.layers[i] = selection == SampleSelection::Random
                            ? KitLayerPlay{.min = 0, .max = 1, .gain = 1}
                            : KitLayerPlay{.min = 0.25f * static_cast<float>(i), .max = 0.25f * static_cast<float>(i + 1), .gain = 1};
    }
    return kit;
}

} // namespace

int main(int argc, char** argv)
{
    const long steps = argc > 1 ? std::atol(argv[1]) : 2'000'000;
    // The 32 tracks' steps cost about eight times the four's: fewer of them keep the take as long.
    const long wideSteps = std::max(steps / 8, 1L);
    const Take plain = Measure(kTrackCount, false, steps);
    const Take full = Measure(kTrackCount, true, steps);
    const Take widePlain = Measure(kMaxTracks, false, wideSteps);
    const Take wideFull = Measure(kMaxTracks, true, wideSteps);
    const Take wideHumanized = Measure(kMaxTracks, true, wideSteps, true);
    constexpr int kKitTracks = 18;
    const KitPlay byVelocity = FourLayers(SampleSelection::Velocity);
    const KitPlay drawn = FourLayers(SampleSelection::Random);
    const Take kitPlain = Measure(kKitTracks, false, wideSteps);
    const Take kitLayered = Measure(kKitTracks, false, wideSteps, false, &byVelocity);
    const Take kitDrawn = Measure(kKitTracks, false, wideSteps, false, &drawn);
    std::printf("sequencer core, %ld steps of four tracks and %ld of thirty-two, MIDI notes and clock\n", steps, wideSteps);
    Print("plain steps", plain, "");
    Print("every value set", full, ", rolled four times at 80 %");
    Print("32 tracks, plain steps", widePlain, "");
    Print("32 tracks, every value set", wideFull, ", rolled four times at 80 %");
    Print("… humanized 20 ms, 50 %", wideHumanized, ", rolled four times at 80 %");
    std::printf("and %ld steps of eighteen tracks\n", wideSteps);
    Print("18 tracks, plain sounds", kitPlain, "");
    Print("18 kit tracks by velocity", kitLayered, ", 4 layers each");
    Print("18 kit tracks drawn", kitDrawn, ", 4 layers each");
    return 0;
}
