// A kit track's hits through the one sequencer: the layer each velocity chooses, turns counted per track
// from the run's start, draws the same every time and apart from the chances and the humanize, and the
// layer's and instrument's gains on top of the velocity's law (or instead of it).
#include "sequencer/SequencerCore.h"
#include "../CheckedCells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

namespace {

// 48000 frames a second, half a second a beat and four steps a beat give 48000 * 0.5 / 4 = 6000. A
// 16-step pass is thus 96000 frames.
constexpr double kFramesPerStep = 6000; // 120 BPM at 1/16, 48 kHz

struct Heard {
    int track = 0;
    std::int64_t frame = 0;
    float gain = 0;
    int layer = 0;
    // Compares the gain exactly too, so two renders are equal only if every hit has the same bits,
    // in the same order.
    bool operator==(const Heard&) const = default;
};

// Keeps the hits in the order the sequencer hands them over; the tests that index into the notes
// rely on it.
struct Recorder final : SequencerSink {
    std::vector<Heard> notes;
    void note(int track, std::int64_t frame, float gain, int layer) override { notes.push_back({track, frame, gain, layer}); }
};

// The list must fit in the kit's fixed layer table, as nothing here checks its length. The
// instrument's own gain and its use of velocity stay at their defaults, for a test to set
// afterwards.
KitPlay Table(std::initializer_list<KitLayerPlay> layers, SampleSelection selection = SampleSelection::Velocity)
{
    KitPlay kit{.layerCount = static_cast<std::int32_t>(layers.size()), .selection = selection};
    std::size_t i = 0;
    for (const KitLayerPlay& layer : layers)
        kit.layers[i++] = layer;
    return kit;
}

// Four layers, soft to hard, each a quarter of the velocities, each at its own gain.
KitPlay FourLayers()
{
    return Table({{.min = 0, .max = 0.25f, .gain = 0.5f},
                  {.min = 0.25f, .max = 0.5f, .gain = 0.75f},
                  {.min = 0.5f, .max = 0.75f, .gain = 1.0f},
                  {.min = 0.75f, .max = 1, .gain = 1.25f}});
}

// Four layers over every velocity, for an instrument that takes turns or draws.
KitPlay Alike(SampleSelection selection)
{
    return Table({{}, {}, {}, {}}, selection);
}

// Tracks 1 and 2 on every step of a 16-step pattern.
PlaySnapshot EveryStep()
{
    PlaySnapshot play;
    play.tracks = 2;
    for (int track = 1; track <= 2; ++track) {
        for (int step = 0; step < kStepsPerRow; ++step)
            CheckCell(play.cells, track, step);
    }
    return play;
}

StepValues& ValuesOf(PlaySnapshot& play, int track, int step)
{
    // Tracks count from 1 but their values are stored from 0, so track 0 is not valid here. The
    // reference points into the first pattern of `play` and lasts only as long as `play` does.
    return play.patterns[0].values[static_cast<std::size_t>(track - 1)][static_cast<std::size_t>(step)];
}

// One pass of `play` from its top, or `passes` of them.
std::vector<Heard> Render(const PlaySnapshot& play, int passes, Sequencer& sequencer)
{
    // The sequencer is the caller's, so a test can render twice with one and see what a new start
    // resets.
    sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0, .rate = 48000}, false);
    Recorder heard;
    const auto end = static_cast<std::int64_t>(passes * std::abs(play.length) * kFramesPerStep);
    // Blocks of 512 frames rarely divide a pass evenly: 96000 is 187 blocks and 256 frames.
    // Cutting the last block at the end keeps out the hit on frame 96000, which belongs to the
    // next pass.
    for (std::int64_t begin = 0; begin < end; begin += 512)
        sequencer.render(play, begin, std::min<std::int64_t>(begin + 512, end), heard);
    return heard.notes;
}

std::vector<Heard> Render(const PlaySnapshot& play, int passes = 1)
{
    // A fresh sequencer each time, so no turn or other state carries over between renders.
    Sequencer sequencer;
    return Render(play, passes, sequencer);
}

std::vector<Heard> OfTrack(const std::vector<Heard>& notes, int track)
{
    std::vector<Heard> kept;
    for (const Heard& note : notes) {
        if (note.track == track)
            kept.push_back(note);
    }
    return kept;
}

std::vector<int> LayersOf(const std::vector<Heard>& notes)
{
    std::vector<int> layers;
    for (const Heard& note : notes)
        layers.push_back(note.layer);
    return layers;
}

// A velocity is read on two scales. Its gain is velocity / 100, but its layer comes from its share
// of 127: 60 plays at 0.6, yet stands at about 0.47 and so takes the second layer, not the third.
TEST(KitLayers, EachVelocityPlaysTheLayerThatHoldsItAtTheLayersAndInstrumentsGain)
{
    struct Case {
        int velocity;
        bool accented;
        int layer;
        float gain; // over the track's level
    };
    // The instrument's gain is 2; an accent is 1.5 and chooses as velocity 127.
    const Case cases[] = {
        {20, false, 0, 0.2f * 0.5f * 2},
        {60, false, 1, 0.6f * 0.75f * 2},
        {90, false, 2, 0.9f * 1.0f * 2},
        {127, false, 3, 1.27f * 1.25f * 2},
        {20, true, 3, 0.2f * 1.5f * 1.25f * 2},
    };
    PlaySnapshot play;
    play.tracks = 1;
    // The pattern is as long as the table, so one pass plays each case once and hit n belongs to
    // case n.
    play.length = static_cast<std::int32_t>(std::size(cases));
    play.accentGain = 1.5f;
    play.kits[0] = FourLayers();
    play.kits[0].gain = 2;
    for (std::size_t step = 0; step < std::size(cases); ++step) {
        CheckCell(play.cells, 1, static_cast<int>(step));
        ValuesOf(play, 1, static_cast<int>(step)).velocity = static_cast<std::uint8_t>(cases[step].velocity);
        // One bit a step: the accented case is step 4, so the mask becomes 16.
        if (cases[step].accented)
            play.accents |= static_cast<std::uint16_t>(1u << step);
    }
    const std::vector<Heard> notes = Render(play);
    // Stops the test here on a wrong count, since the loop below indexes the notes by step.
    ASSERT_EQ(notes.size(), std::size(cases));
    for (std::size_t step = 0; step < std::size(cases); ++step) {
        SCOPED_TRACE(testing::Message() << "velocity " << cases[step].velocity << (cases[step].accented ? ", accented" : ""));
        EXPECT_EQ(notes[step].layer, cases[step].layer);
        EXPECT_FLOAT_EQ(notes[step].gain, cases[step].gain);
    }
}

TEST(KitLayers, AtAnEdgeTwoLayersShareTheHigherPlays)
{
    // Velocity 127 and an accent both stand on 1, where the top layer begins and the lower one ends.
    PlaySnapshot play;
    play.tracks = 1;
    play.length = 3;
    // The upper layer holds the single point 1. Velocity 126 falls just short of it and stays on
    // the lower layer.
    play.kits[0] = Table({{.min = 0, .max = 1}, {.min = 1, .max = 1}});
    play.cells = CellsChecked({{1, 0}, {1, 1}, {1, 2}});
    ValuesOf(play, 1, 0).velocity = 126;
    ValuesOf(play, 1, 1).velocity = 127;
    ValuesOf(play, 1, 2).velocity = 30;
    // Step 2's velocity of 30 would choose the lower layer by itself; only the accent lifts it to
    // 1.
    play.accents = 1u << 2;
    EXPECT_EQ(LayersOf(Render(play)), (std::vector<int>{0, 1, 1}));
}

TEST(KitLayers, TheSnapshotsTableChoosesAsTheInstrumentDoes)
{
    // Edges that are no exact float, a gap, an overlap and a layer inside another: the table a hit reads
    // keeps its layers as floats, and must never choose otherwise than the instrument it was made from.
    KitInstrument instrument;
    // The gap from 0.6 to 0.65 catches velocities 77 to 82 (77 / 127 is about 0.606, 82 / 127
    // about 0.646). Which layer they get is not fixed here, only that both sides agree on it.
    const std::pair<double, double> ranges[] = {{0.0, 0.3}, {0.3, 0.6}, {0.65, 0.9}, {0.8, 1.0}, {0.9, 0.95}, {0.1, 0.2}};
    for (const auto& [min, max] : ranges)
        instrument.layers.push_back({.min = min, .max = max});
    for (const SampleSelection selection : {SampleSelection::Velocity, SampleSelection::RoundRobin, SampleSelection::Random}) {
        // Set before the table is made, because the table takes its selection from the instrument.
        instrument.selection = selection;
        const KitPlay kit = KitPlayOf(instrument);
        ASSERT_EQ(kit.layerCount, 6);
        for (int velocity = 1; velocity <= kMaxVelocity; ++velocity) {
            for (const Accent accent : {Accent::No, Accent::Yes}) {
                const double fraction = VelocityFraction(velocity, accent);
                for (const std::uint32_t turn : {0u, 1u, 2u}) {
                    // Gives draws of 0, 1/3 and 2/3, all below 1, so one loop covers both the
                    // turns and the draws.
                    const double draw = turn / 3.0;
                    EXPECT_EQ(ChooseLayerOf(kit.played(), kit.selection, fraction, turn, draw),
                              ChooseLayer(instrument, fraction, turn, draw))
                        << "velocity " << velocity;
                }
            }
        }
    }
}

TEST(KitLayers, LayersTakingTurnsCountEachTracksHitsFromTheRunsStart)
{
    PlaySnapshot play = EveryStep();
    play.kits[0] = Alike(SampleSelection::RoundRobin);
    play.kits[1] = Table({{}, {}, {}}, SampleSelection::RoundRobin);
    // Makes 17 hits of track 1's 16 steps: 15 single ones and a pair.
    ValuesOf(play, 1, 5).ratchet = 2; // a roll's hits take a turn each
    for (int step = 0; step < kStepsPerRow; step += 2)
        ValuesOf(play, 2, step).probability = 0; // track 2 plays every other step: its turns are its own
    Sequencer sequencer;
    const std::vector<Heard> first = Render(play, 1, sequencer);
    const std::vector<int> one = LayersOf(OfTrack(first, 1));
    ASSERT_EQ(one.size(), 17u);
    for (std::size_t hit = 0; hit < one.size(); ++hit)
        EXPECT_EQ(one[hit], static_cast<int>(hit % 4)) << "hit " << hit;
    EXPECT_EQ(LayersOf(OfTrack(first, 2)), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1}));

    // The same sequencer again: 17 hits over four layers would leave the next turn at layer 1 if
    // the count were kept, and track 2's 8 hits over three would leave it at layer 2.
    EXPECT_EQ(Render(play, 1, sequencer), first) << "a new run takes its turns from the first layer again";

    sequencer.startFollowing();
    Recorder followed;
    // Only steps 0 to 2 are played. Track 2 sounds on step 1 alone, hence its single turn, while
    // track 1 sounds on all three.
    for (std::int64_t index = 0; index < 3; ++index)
        sequencer.playStep(play, index, index * 6000, kFramesPerStep, 48000, followed);
    EXPECT_EQ(LayersOf(OfTrack(followed.notes, 2)), (std::vector<int>{0})) << "a followed run begins its turns anew";
    EXPECT_EQ(LayersOf(OfTrack(followed.notes, 1)), (std::vector<int>{0, 1, 2}));
}

TEST(KitLayers, DrawnLayersAreTheSameEveryTimeAndChangeWithTheSeed)
{
    PlaySnapshot play = EveryStep();
    play.kits[0] = Alike(SampleSelection::Random);
    play.kits[1] = Alike(SampleSelection::Random);
    play.seed = 11;
    const std::vector<Heard> once = Render(play, 2);
    // Two tracks, 16 steps and two passes make 64 hits, 32 of them on each track.
    ASSERT_EQ(once.size(), 64u);
    EXPECT_EQ(Render(play, 2), once);
    const std::vector<int> layers = LayersOf(OfTrack(once, 1));
    // Three of the four layers are enough. The seed is fixed, so the outcome does not vary from
    // run to run.
    EXPECT_GE(std::set<int>(layers.begin(), layers.end()).size(), 3u) << "the draws spread over the layers";
    EXPECT_NE(LayersOf(OfTrack(once, 1)), LayersOf(OfTrack(once, 2))) << "each track draws its own";

    play.seed = 12;
    EXPECT_NE(LayersOf(Render(play, 2)), LayersOf(once));
}

TEST(KitLayers, LayersLeaveTheChancesAndTheHumanizeAsTheyWere)
{
    // The same beat of chances, humanized, with plain sounds and with kits that draw their layers (at
    // gains of 1): the same hits on the same frames at the same gains.
    PlaySnapshot play = EveryStep();
    play.seed = 5;
    play.humanizeMs = 10;
    play.humanizeVelocity = 20;
    for (int step = 0; step < kStepsPerRow; ++step) {
        ValuesOf(play, 1, step).probability = 50;
        // Assigns the whole step, so values not named here return to their defaults. The rolls
        // cycle through 1, 2 and 3 hits.
        ValuesOf(play, 2, step) = {.probability = 70, .ratchet = static_cast<std::uint8_t>(step % 3 + 1)};
    }
    // Rendered before any kit is set, as the reference for the same beat with layers.
    const std::vector<Heard> plain = Render(play, 4);
    play.kits[0] = Alike(SampleSelection::Random);
    play.kits[1] = Alike(SampleSelection::RoundRobin);
    const std::vector<Heard> layered = Render(play, 4);
    ASSERT_EQ(layered.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Compared field by field rather than as whole hits, because the layers are meant to
        // differ. If a layer's draw took a number from the chances or the humanize, later hits
        // would be dropped, moved or changed in gain.
        EXPECT_EQ(layered[i].track, plain[i].track);
        EXPECT_EQ(layered[i].frame, plain[i].frame);
        EXPECT_EQ(layered[i].gain, plain[i].gain);
    }
    const std::vector<int> drawn = LayersOf(OfTrack(layered, 1));
    // Shows that the kit really drew among its layers, without which the comparison above would
    // prove nothing.
    EXPECT_GE(std::set<int>(drawn.begin(), drawn.end()).size(), 2u);
}

TEST(KitLayers, AnInstrumentThatIgnoresVelocityPlaysEveryHitAtItsLayersGain)
{
    PlaySnapshot play;
    play.tracks = 2;
    play.length = 3;
    play.accentGain = 1.5f;
    // Track 2 has no hit on step 2, so the accent there reaches only track 1 and track 2 sounds
    // twice.
    play.cells = CellsChecked({{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}});
    play.accents = 1u << 2;
    for (int track = 1; track <= 2; ++track) {
        play.kits[static_cast<std::size_t>(track - 1)] = Table({{.min = 0, .max = 1, .gain = 0.5f}});
        // With the layer's 0.5 this makes 0.75, the gain each hit starts from before any velocity
        // or accent.
        play.kits[static_cast<std::size_t>(track - 1)].gain = 1.5f;
        ValuesOf(play, track, 0).velocity = 20;
        ValuesOf(play, track, 1).velocity = 100;
        ValuesOf(play, track, 2).velocity = 20;
    }
    // Only track 1 ignores velocity; track 2 has the same gains and serves as the contrast.
    play.kits[0].applyVelocity = false;
    const std::vector<Heard> ignoring = OfTrack(Render(play), 1);
    ASSERT_EQ(ignoring.size(), 3u);
    EXPECT_FLOAT_EQ(ignoring[0].gain, 0.75f);
    EXPECT_EQ(ignoring[1].gain, ignoring[0].gain) << "velocity 20 and 100 alike";
    EXPECT_FLOAT_EQ(ignoring[2].gain, 0.75f * 1.5f) << "the accent stays";
    const std::vector<Heard> applying = OfTrack(Render(play), 2);
    ASSERT_EQ(applying.size(), 2u);
    EXPECT_FLOAT_EQ(applying[0].gain, 0.2f * 0.75f);
    // Velocity 100 has a gain of 1, so the kit's 0.75 comes through unchanged.
    EXPECT_FLOAT_EQ(applying[1].gain, 0.75f);
}

TEST(KitLayers, APlainTrackPlaysAsBeforeBesideAKitTrack)
{
    PlaySnapshot play = EveryStep();
    // Accents steps 0, 4, 8 and 12, one bit for each.
    play.accents = 0x1111;
    play.accentGain = 1.3f;
    play.humanizeVelocity = 10;
    for (int step = 0; step < kStepsPerRow; ++step)
        ValuesOf(play, 1, step) = {.velocity = static_cast<std::uint8_t>(10 + 7 * step), .ratchet = static_cast<std::uint8_t>(step % 4 + 1)};
    // Copied before track 2 gets its kit and cut to one track, so the reference render holds track
    // 1 alone.
    PlaySnapshot alone = play;
    alone.tracks = 1;
    const std::vector<Heard> before = Render(alone, 2);
    play.kits[1] = FourLayers();
    const std::vector<Heard> beside = OfTrack(Render(play, 2), 1);
    EXPECT_EQ(beside, before);
    for (const Heard& note : before)
        EXPECT_EQ(note.layer, 0);
}

// These hits need no running sequencer: the caller passes the frame, the velocity and the turn,
// and the snapshot supplies the kit.
TEST(KitLayers, AHitFromOutsideChoosesByItsVelocityAndItsTurn)
{
    PlaySnapshot play;
    play.tracks = 3;
    play.kits[0] = FourLayers();
    play.kits[1] = Table({{}, {}, {}}, SampleSelection::RoundRobin);
    Recorder heard;
    PlayOutsideHit(play, 1, 100, 20, 0, heard);
    PlayOutsideHit(play, 1, 200, 127, 0, heard);
    // Turn 4 over three layers wraps to 4 % 3 = 1, the second layer.
    PlayOutsideHit(play, 2, 300, 64, 4, heard);
    PlayOutsideHit(play, 3, 400, 64, 4, heard); // a plain sound
    ASSERT_EQ(heard.notes.size(), 4u);
    EXPECT_EQ(heard.notes[0], (Heard{1, 100, 0.2f * 0.5f, 0}));
    // 1.27 for the velocity times the top layer's 1.25; the kit's own gain is left at its default
    // and adds nothing.
    EXPECT_EQ(heard.notes[1], (Heard{1, 200, 1.27f * 1.25f, 3}));
    EXPECT_EQ(heard.notes[2], (Heard{2, 300, 0.64f, 1}));
    // Without a kit the turn has no effect: the hit reports layer 0 and keeps the velocity's plain
    // 0.64.
    EXPECT_EQ(heard.notes[3], (Heard{3, 400, 0.64f, 0}));
}

} // namespace
