// The humanize: each hit's frame and gain stray by draws of its own, the same in every run and from
// every driver, never before the run's start, and nothing at all at 0.
#include "sequencer/BeatDocument.h"
#include "sequencer/BeatPlay.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/Mixing.h"
#include "sequencer/PatternExport.h"
#include "sequencer/SequencerCore.h"
#include "sequencer/StepClock.h"
#include "sequencer/SyncFollower.h"

#include "audio/MidiMessage.h"

#include "../CheckedCells.h"
#include "../ClickFile.h"
#include "../FileContents.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kFramesPerStep = 6000; // 120 BPM at 1/16
constexpr std::int64_t kPassFrames = 16 * 6000;
constexpr short kClickLevel = 8000;

struct Onset {
    int track = 0;
    std::int64_t frame = 0;
    float gain = 0;
};

struct NoteOn {
    std::int64_t frame = 0;
    int note = 0;
    int velocity = 0;
};

struct Recorder final : SequencerSink {
    std::vector<Onset> notes;
    std::vector<NoteOn> noteOns;
    std::vector<std::tuple<std::int64_t, int, bool>> midiNotes; // frame, note, on
    void note(int track, std::int64_t frame, float gain, int) override { notes.push_back({track, frame, gain}); }
    void midi(std::int64_t frame, const std::uint8_t* bytes, int size) override
    {
        if (size != 3)
            return;
        const bool on = (bytes[0] & 0xF0) == audio::midi::kNoteOn;
        midiNotes.emplace_back(frame, bytes[1], on);
        if (on)
            noteOns.push_back({frame, bytes[1], bytes[2]});
    }
};

std::vector<Onset> OfTrack(const std::vector<Onset>& onsets, int track)
{
    std::vector<Onset> kept;
    std::copy_if(onsets.begin(), onsets.end(), std::back_inserter(kept), [track](const Onset& o) { return o.track == track; });
    return kept;
}

// Two clicks panned hard apart, so that the file's channels tell them apart: track 1 on every step,
// rolled four times on step 6; track 2 on four steps, its last nudged late and rolled, so that its
// last hit falls on the pass's end and the humanize may put it past.
Beat MakeBeat(const TempFolder& folder, const Humanize& humanize, std::uint32_t seed = 7)
{
    Beat beat;
    beat.tempo = 120;
    beat.resolution = 1; // 1/16
    beat.humanize = humanize;
    beat.seed = seed;
    PatternCells& cells = beat.patterns[0];
    for (int step = 0; step < kStepsPerRow; ++step)
        cells.tracks[0].steps[static_cast<std::size_t>(step)] = true;
    cells.tracks[0].values[6].ratchet = 4;
    for (const int step : {2, 6, 10, 15})
        cells.tracks[1].steps[static_cast<std::size_t>(step)] = true;
    cells.tracks[1].values[15] = {.nudge = 50, .ratchet = 2};
    for (int track = 1; track <= 2; ++track) {
        BeatTrack& kept = beat.tracks[static_cast<std::size_t>(track - 1)];
        kept.file = folder / ("click" + std::to_string(track) + ".wav");
        kept.mix.pan = track == 1 ? -100 : 100;
    }
    return beat;
}

void WriteClicks(const TempFolder& folder)
{
    for (int track = 1; track <= 2; ++track)
        WriteClick(folder / ("click" + std::to_string(track) + ".wav"), kClickLevel);
}

PlaySnapshot SnapshotOfBeat(const Beat& beat)
{
    return SnapshotOf(DocumentOf(beat), {.beatsPerMinute = beat.tempo, .stepsPerBeat = kResolutions[beat.resolution].stepsPerBeat});
}

std::string Export(const Beat& beat, const TempFolder& folder, const std::string& name, int loops = 2)
{
    const std::string file = folder / name;
    EXPECT_EQ(ExportPattern(beat, file, loops), "");
    return file;
}

// Every click in an exported file: its track by its channel, its gain as its sample over the click's.
std::vector<Onset> OnsetsOf(const std::string& file, const Beat& beat)
{
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (sound == nullptr || info.channels != 2) {
        ADD_FAILURE() << file << ": " << sf_strerror(sound);
        return {};
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames * 2));
    sf_readf_float(sound, samples.data(), info.frames);
    sf_close(sound);
    std::vector<Onset> onsets;
    for (std::int64_t frame = 0; frame < info.frames; ++frame) {
        for (int track = 1; track <= 2; ++track) {
            const float sample = samples[static_cast<std::size_t>(frame * 2 + track - 1)];
            const StereoGains gains = TrackGains(MixesOf(beat), track);
            if (sample != 0.0f)
                onsets.push_back({track, frame, sample / (kClickLevel / 32768.0f * (track == 1 ? gains.left : gains.right))});
        }
    }
    return onsets;
}

TEST(Humanize, AtZeroNothingIsDrawn)
{
    TempFolder folder;
    WriteClicks(folder);
    const std::string plain = Contents(Export(MakeBeat(folder, {}), folder, "plain.wav"));
    ASSERT_GT(plain.size(), 2u * 2 * 2 * kPassFrames);
    EXPECT_EQ(Contents(Export(MakeBeat(folder, {.timingMs = 0, .velocityPercent = 0}, 1234567), folder, "seed.wav")), plain)
        << "another seed draws nothing either";
    EXPECT_NE(Contents(Export(MakeBeat(folder, {.timingMs = 1}, 1234567), folder, "one.wav")), plain) << "a millisecond moves hits";

    // With one half on, the other still draws nothing: velocity alone keeps every frame, timing alone
    // every gain.
    const std::vector<Onset> grid = OnsetsOf(folder / "plain.wav", MakeBeat(folder, {}));
    const std::vector<Onset> louder = OnsetsOf(Export(MakeBeat(folder, {.velocityPercent = 50}), folder, "velocity.wav"), MakeBeat(folder, {}));
    const std::vector<Onset> later = OnsetsOf(Export(MakeBeat(folder, {.timingMs = 10}), folder, "timing.wav"), MakeBeat(folder, {}));
    for (int track = 1; track <= 2; ++track) {
        SCOPED_TRACE(testing::Message() << "track " << track);
        const std::vector<Onset> expected = OfTrack(grid, track);
        const std::vector<Onset> velocity = OfTrack(louder, track);
        const std::vector<Onset> timing = OfTrack(later, track);
        ASSERT_EQ(velocity.size(), expected.size());
        ASSERT_EQ(timing.size(), expected.size());
        int moved = 0;
        int scaled = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(velocity[i].frame, expected[i].frame);
            EXPECT_EQ(timing[i].gain, expected[i].gain);
            moved += timing[i].frame != expected[i].frame ? 1 : 0;
            scaled += std::abs(velocity[i].gain - expected[i].gain) > 0.01f ? 1 : 0;
        }
        EXPECT_GT(moved, static_cast<int>(expected.size()) / 2);
        EXPECT_GT(scaled, static_cast<int>(expected.size()) / 2);
    }
}

TEST(Humanize, TenMillisecondsMoveEachHitWithin480FramesTheSameInEveryExport)
{
    TempFolder folder;
    WriteClicks(folder);
    // A seed that draws the last hit of the two passes, on their end, later still: it must be in the file.
    std::uint32_t seed = 1;
    for (;; ++seed) {
        ASSERT_LT(seed, 40u);
        const PlaySnapshot play = SnapshotOfBeat(MakeBeat(folder, {.timingMs = 10}, seed));
        Sequencer sequencer;
        sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0, .end = 32, .rate = kRate}, false);
        Recorder heard;
        sequencer.render(play, 0, 3 * kPassFrames, heard);
        if (OfTrack(heard.notes, 2).back().frame > 2 * kPassFrames)
            break;
    }
    const Beat beat = MakeBeat(folder, {.timingMs = 10}, seed);
    const std::vector<Onset> grid = OnsetsOf(Export(MakeBeat(folder, {}, seed), folder, "plain.wav"), beat);
    const std::string first = Export(beat, folder, "first.wav");
    EXPECT_EQ(Contents(Export(beat, folder, "second.wav")), Contents(first));
    const std::vector<Onset> moved = OnsetsOf(first, beat);
    std::set<std::int64_t> distances;
    std::int64_t earliest = 0;
    std::int64_t latest = 0;
    for (int track = 1; track <= 2; ++track) {
        SCOPED_TRACE(testing::Message() << "track " << track);
        const std::vector<Onset> expected = OfTrack(grid, track);
        const std::vector<Onset> heard = OfTrack(moved, track);
        // Every hit is there, those of the last step a roll and a nudge put on the last pass's end too.
        ASSERT_EQ(heard.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::int64_t distance = heard[i].frame - expected[i].frame;
            EXPECT_LE(std::abs(distance), 480) << "hit " << i << " on frame " << expected[i].frame;
            distances.insert(distance);
            earliest = std::min(earliest, distance);
            latest = std::max(latest, distance);
        }
    }
    EXPECT_LT(earliest, -400);
    EXPECT_GT(latest, 400);
    EXPECT_GT(distances.size(), 30u) << "each hit draws its own";
    // Step 6's roll: four hits a quarter of a step apart, each moved on its own.
    const std::vector<Onset> roll = OfTrack(moved, 1);
    const auto rollStart = std::find_if(roll.begin(), roll.end(), [](const Onset& o) { return o.frame > 6 * 6000 - 480; });
    ASSERT_GE(roll.end() - rollStart, 4);
    std::set<std::int64_t> rollDistances;
    for (int j = 0; j < 4; ++j)
        rollDistances.insert(rollStart[j].frame - (6 * 6000 + j * 1500));
    EXPECT_EQ(rollDistances.size(), 4u);
    EXPECT_EQ(OfTrack(grid, 2).back().frame, 2 * kPassFrames);
    EXPECT_GT(OfTrack(moved, 2).back().frame, 2 * kPassFrames);
}

TEST(Humanize, FiftyPercentScalesEachHitsGainAndMidiVelocityByHalfAtMost)
{
    // Track 1 at the default velocity, rolled four times; track 2 at 1 (its MIDI velocity can go no
    // lower); track 3 at 127 (nor higher); track 4 one step long, so that it plays its step 0 at every
    // place. Step 0 is accented.
    PlaySnapshot play;
    play.seed = 3;
    play.humanizeVelocity = 50;
    play.accents = 1;
    play.accentGain = 2.0f;
    const int velocities[] = {100, 1, 127, 100};
    for (int track = 1; track <= 4; ++track) {
        play.cells[static_cast<std::size_t>(track - 1)] = track == 4 ? 1 : 0xFFFF;
        for (StepValues& values : play.patterns[0].values[static_cast<std::size_t>(track - 1)])
            values = {.velocity = static_cast<std::uint8_t>(velocities[track - 1]), .ratchet = static_cast<std::uint8_t>(track == 1 ? 4 : 1)};
    }
    play.patterns[0].trackLengths[3] = 1;
    constexpr std::int64_t kSteps = 8 * 16;
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0, .end = kSteps, .rate = kRate}, false);
    Recorder heard;
    for (std::int64_t begin = 0; sequencer.nextFrame(play); begin += 256)
        sequencer.render(play, begin, begin + 256, heard);
    ASSERT_EQ(heard.notes.size(), static_cast<std::size_t>(7 * kSteps));
    ASSERT_EQ(heard.noteOns.size(), heard.notes.size());
    for (int track = 1; track <= 4; ++track) {
        SCOPED_TRACE(testing::Message() << "track " << track);
        std::set<float> gains;
        std::set<int> sent;
        std::vector<std::set<float>> gainsOfStep(kSteps);
        double least = 2;
        double most = 0;
        for (std::size_t i = 0; i < heard.notes.size(); ++i) {
            const Onset& note = heard.notes[i];
            if (note.track != track)
                continue;
            const NoteOn& on = heard.noteOns[i];
            EXPECT_EQ(on.frame, note.frame);
            EXPECT_EQ(on.note, play.midiNotes[static_cast<std::size_t>(track - 1)]);
            const auto step = static_cast<std::size_t>(note.frame / 6000);
            const bool accented = step % 16 == 0;
            const int velocity = accented ? 127 : velocities[track - 1];
            const double scale = note.gain / (GainOfVelocity(velocities[track - 1]) * (accented ? play.accentGain : 1.0f));
            ASSERT_GE(scale, 0.5 - 1e-6);
            ASSERT_LE(scale, 1.5 + 1e-6);
            least = std::min(least, scale);
            most = std::max(most, scale);
            gains.insert(note.gain);
            gainsOfStep[step].insert(note.gain);
            // The MIDI velocity is scaled as the gain is, held to 1..127.
            EXPECT_NEAR(on.velocity, std::clamp(velocity * scale, 1.0, 127.0), 0.5 + 1e-3);
            EXPECT_GE(on.velocity, 1);
            EXPECT_LE(on.velocity, 127);
            sent.insert(on.velocity);
        }
        EXPECT_LT(least, 0.6);
        EXPECT_GT(most, 1.4);
        EXPECT_GT(gains.size(), 120u) << "each hit draws its own";
        EXPECT_GT(sent.size(), track == 2 ? 1u : 30u);
        if (track == 1) {
            for (const std::set<float>& roll : gainsOfStep)
                EXPECT_EQ(roll.size(), 4u) << "each hit of a roll draws its own";
        }
    }
}

// Two drivers agree on a hit: the same track on the same frame of the run, at the same gain within
// the file's precision.
void ExpectSameHits(const std::vector<Onset>& heard, const std::vector<Onset>& expected)
{
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(heard[i].track, expected[i].track) << "hit " << i;
        EXPECT_EQ(heard[i].frame, expected[i].frame) << "hit " << i;
        EXPECT_NEAR(heard[i].gain, expected[i].gain, 2e-3) << "hit " << i;
    }
}

// The hits on frames [from, to) of the run, `origin` being its step 0's straight frame, by track and
// frame.
std::vector<Onset> Within(std::vector<Onset> onsets, std::int64_t origin, std::int64_t from, std::int64_t to)
{
    std::vector<Onset> kept;
    for (Onset onset : onsets) {
        onset.frame -= origin;
        if (onset.frame >= from && onset.frame < to)
            kept.push_back(onset);
    }
    std::sort(kept.begin(), kept.end(), [](const Onset& a, const Onset& b) { return std::tie(a.frame, a.track) < std::tie(b.frame, b.track); });
    return kept;
}

void Publish(DrumEngine& engine, const Beat& beat)
{
    ApplyGains(engine, beat);
    engine.play.edit([&](PlaySnapshot& play) { play = SnapshotOfBeat(beat); });
}

// The drum machine's own clock from Start, checked every millisecond as its thread would be.
std::vector<Onset> OwnClock(const Beat& beat)
{
    DrumEngine engine;
    Publish(engine, beat);
    engine.stepPosition = 1; // Start plays step 1 first
    std::vector<Onset> heard;
    StepGrid grid;
    const StepActions actions{.playNote = [&heard](int track, std::int64_t frame, float gain, int) { heard.push_back({track, frame, gain}); }};
    const platform::Ticks millisecond = platform::TickFrequency() / 1000;
    for (platform::Ticks now = 1000 * millisecond; now < 5000 * millisecond; now += millisecond)
        CheckStep(engine, grid, now, actions);
    return Within(heard, grid.sequencer.tempo().origin - std::llround(kFramesPerStep), 0, INT64_MAX);
}

// Another program's clock places the steps, each a step's straight frame: its hits come as it is
// played, so each is told as that far from the step's frame on this run's grid.
struct Following {
    DrumEngine& engine;
    std::vector<Onset> heard;
    std::int64_t index = 0;
    std::int64_t straight = 0;
    StepActions actions{.playNote = [this](int track, std::int64_t frame, float gain, int) {
        heard.push_back({track, std::llround(static_cast<double>(index) * kFramesPerStep) + frame - straight, gain});
    }};
    StepSink sink{actions};
    FollowedRun run{engine, sink, false};

    FollowActions Actions()
    {
        return {
            .playNote = [](int, std::int64_t, int) {},
            .fireStep =
                [this](std::int64_t fired, std::int64_t frame, double framesPerStep) {
                    index = fired;
                    straight = frame;
                    run.fire(fired, frame, framesPerStep);
                },
            .started = [this] { run.start(); },
            .stopped = [this] { run.stop(0); },
        };
    }
};

constexpr int kCycle = 256;

std::vector<Onset> MidiClock(const Beat& beat)
{
    DrumEngine engine;
    Publish(engine, beat);
    Following following{.engine = engine};
    SyncFollower follower(engine, SyncSource::Midi, following.Actions());
    const auto clock = [](std::int64_t frame, std::uint8_t status) {
        return audio::IncomingEvent{.kind = audio::IncomingEvent::Kind::Midi, .frame = frame, .cycleFrames = kCycle, .bytes = {status}, .size = 1};
    };
    follower.take(clock(900, audio::midi::kStart));
    for (int tick = 0; tick < 6 * 40; ++tick)
        follower.take(clock(1000 + std::llround(tick * kFramesPerStep / 6), audio::midi::kClock));
    return Within(following.heard, 0, 0, INT64_MAX);
}

std::vector<Onset> JackTransport(const Beat& beat)
{
    DrumEngine engine;
    Publish(engine, beat);
    Following following{.engine = engine};
    SyncFollower follower(engine, SyncSource::Jack, following.Actions());
    using Motion = audio::TransportPosition::Motion;
    const auto at = [](Motion motion, std::int64_t frame) {
        return audio::TransportPosition{.motion = motion, .hasBeats = true, .beats = std::floor(frame / 24000.0 * 1920) / 1920,
                                        .beatsPerMinute = 120, .transportFrame = frame};
    };
    follower.take({.kind = audio::IncomingEvent::Kind::Transport, .frame = 777, .cycleFrames = kCycle, .transport = at(Motion::Starting, 0)});
    for (int cycle = 1; cycle < 40 * 6000 / kCycle; ++cycle)
        follower.take({.kind = audio::IncomingEvent::Kind::Transport, .frame = 777 + cycle * kCycle, .cycleFrames = kCycle,
                       .transport = at(Motion::Rolling, (cycle - 1) * kCycle)});
    return Within(following.heard, 0, 0, INT64_MAX);
}

TEST(Humanize, EveryDriverGivesTheSameHits)
{
    TempFolder folder;
    WriteClicks(folder);
    const Beat beat = MakeBeat(folder, {.timingMs = 10, .velocityPercent = 30});
    const PlaySnapshot play = SnapshotOfBeat(beat);
    const std::vector<Onset> exported = OnsetsOf(Export(beat, folder, "humanized.wav"), beat);

    // Live, a block at a time, with MIDI out.
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0, .rate = kRate}, false);
    Recorder live;
    for (std::int64_t begin = 0; begin < 2 * kPassFrames + 6000; begin += 256)
        sequencer.render(play, begin, begin + 256, live);

    // The two passes the export holds, but for a hit that a later one may move into them.
    const std::int64_t end = 2 * kPassFrames - 480;
    const std::vector<Onset> expected = Within(exported, 0, 0, end);
    ASSERT_GT(expected.size(), 40u);
    {
        SCOPED_TRACE("the live core");
        ExpectSameHits(Within(live.notes, 0, 0, end), expected);
    }
    {
        SCOPED_TRACE("MIDI out");
        ASSERT_EQ(live.noteOns.size(), live.notes.size());
        for (std::size_t i = 0; i < live.notes.size(); ++i) {
            EXPECT_EQ(live.noteOns[i].frame, live.notes[i].frame);
            EXPECT_NEAR(live.noteOns[i].velocity, std::min(127.0f, 100 * live.notes[i].gain), 0.5 + 1e-3);
        }
    }
    // The drivers that place steps begin elsewhere: from Start on step 1, or on an outside clock's
    // frames. Past their first steps, whose hits may stand at the run's start, every hit agrees.
    const std::int64_t from = 2 * 6000 - 480;
    const std::int64_t to = 30 * 6000 - 480;
    const std::vector<Onset> steps = Within(exported, 0, from, to);
    {
        SCOPED_TRACE("the own clock");
        ExpectSameHits(Within(OwnClock(beat), 0, from, to), steps);
    }
    {
        SCOPED_TRACE("a MIDI clock");
        ExpectSameHits(Within(MidiClock(beat), 0, from, to), steps);
    }
    {
        SCOPED_TRACE("JACK's transport");
        ExpectSameHits(Within(JackTransport(beat), 0, from, to), steps);
    }
}

// A run's first hits drawn early: on the top of an export, from Start, and on another program's
// first step.
TEST(Humanize, AHitDrawnBeforeTheRunsFirstFramePlaysOnIt)
{
    struct Driver {
        const char* what;
        std::int64_t start; // the run's first frame
        std::int64_t first; // the index of its first step
        bool placed;        // by another program's clock
    };
    const Driver drivers[] = {{"an export's top", 0, 0, false}, {"Start", 5000, 1, false}, {"another program's clock", 7000, 0, true}};
    for (const Driver& driver : drivers) {
        SCOPED_TRACE(driver.what);
        int onStart = 0;
        int later = 0;
        for (std::uint32_t seed = 0; seed < 40; ++seed) {
            PlaySnapshot play;
            play.seed = seed;
            play.humanizeMs = 20;
            play.length = 4;
            play.cells = CellsChecked({{1, 0}, {1, 1}});
            Sequencer sequencer;
            Recorder heard;
            if (driver.placed) {
                sequencer.startFollowing();
                sequencer.playStep(play, driver.first, driver.start, kFramesPerStep, kRate, heard);
            } else {
                sequencer.start({.origin = driver.start, .framesPerStep = kFramesPerStep, .first = driver.first, .rate = kRate}, false);
                sequencer.render(play, 0, driver.start + 3000, heard);
            }
            ASSERT_EQ(heard.notes.size(), 1u) << "seed " << seed;
            EXPECT_GE(heard.notes[0].frame, driver.start) << "seed " << seed;
            EXPECT_LE(heard.notes[0].frame, driver.start + 960) << "seed " << seed;
            onStart += heard.notes[0].frame == driver.start ? 1 : 0;
            later += heard.notes[0].frame > driver.start ? 1 : 0;
        }
        EXPECT_GT(onStart, 5) << "about half the draws are early";
        EXPECT_GT(later, 5);
    }

    // And in the file: the seed whose first draw is early sounds on its first frame.
    TempFolder folder;
    WriteClicks(folder);
    for (std::uint32_t seed = 0;; ++seed) {
        ASSERT_LT(seed, 40u);
        const Beat beat = MakeBeat(folder, {.timingMs = 20}, seed);
        const PlaySnapshot play = SnapshotOfBeat(beat);
        Sequencer sequencer;
        sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0, .rate = kRate}, false);
        Recorder heard;
        sequencer.render(play, 0, 1, heard);
        if (heard.notes.empty())
            continue;
        const std::vector<Onset> onsets = OnsetsOf(Export(beat, folder, "early.wav", 1), beat);
        ASSERT_FALSE(onsets.empty());
        EXPECT_EQ(onsets[0].track, 1);
        EXPECT_EQ(onsets[0].frame, 0);
        break;
    }
}

// Tracks 1 and 2 in one choke group, track 3 in none, all on every step: the group's hits stray
// together, so that on each step they share a frame and both sound, as without the humanize; track 3
// strays on its own.
TEST(Humanize, AChokeGroupsHitsOnOneStepStayOnOneFrame)
{
    PlaySnapshot play;
    play.seed = 9;
    play.humanizeMs = 20;
    play.humanizeVelocity = 50;
    play.chokeGroups[0] = play.chokeGroups[1] = 1;
    for (int track = 1; track <= 3; ++track)
        play.cells[static_cast<std::size_t>(track - 1)] = 0xFFFF;
    Sequencer sequencer;
    sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0, .end = 64, .rate = kRate}, false);
    Recorder heard;
    for (std::int64_t begin = 0; sequencer.nextFrame(play); begin += 256)
        sequencer.render(play, begin, begin + 256, heard);
    std::vector<Onset> byTrack[3];
    for (const Onset& note : heard.notes)
        byTrack[note.track - 1].push_back(note);
    ASSERT_EQ(byTrack[0].size(), 64u);
    ASSERT_EQ(byTrack[1].size(), 64u);
    ASSERT_EQ(byTrack[2].size(), 64u);
    int apart = 0;
    int louder = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(byTrack[1][i].frame, byTrack[0][i].frame) << "step " << i;
        apart += byTrack[2][i].frame != byTrack[0][i].frame ? 1 : 0;
        louder += byTrack[1][i].gain != byTrack[0][i].gain ? 1 : 0;
    }
    EXPECT_GT(apart, 60);
    EXPECT_GT(louder, 60) << "their gains still stray apart";
}

// 1/32 at 600 BPM: a step of 600 frames, shorter than 20 ms. Each hit moves by a step at most, and
// a beat as full as it gets (32 tracks, each rolling four hits on every step) comes whole, in frame
// order, each MIDI note ended after it began.
TEST(Humanize, AtAStepShorterThanTheReachAHitMovesAStepAtMostAndTheHitsKeepTheirOrder)
{
    constexpr double kShortStep = 600;
    {
        SCOPED_TRACE("one hit every four steps");
        PlaySnapshot play;
        play.humanizeMs = 20;
        play.length = 4;
        play.cells = CellsChecked({{1, 0}});
        Sequencer sequencer;
        sequencer.start({.origin = 10000, .framesPerStep = kShortStep, .first = 0, .end = 256, .rate = kRate}, false);
        Recorder heard;
        for (std::int64_t begin = 0; sequencer.nextFrame(play); begin += 100)
            sequencer.render(play, begin, begin + 100, heard);
        ASSERT_EQ(heard.notes.size(), 64u);
        std::int64_t farthest = 0;
        for (std::size_t i = 1; i < heard.notes.size(); ++i) {
            const std::int64_t distance = heard.notes[i].frame - (10000 + std::llround(static_cast<double>(i) * 4 * kShortStep));
            EXPECT_LE(std::abs(distance), 600) << "hit " << i;
            farthest = std::max(farthest, std::abs(distance));
        }
        EXPECT_GT(farthest, 480) << "the reach is a step, not less";
    }
    {
        SCOPED_TRACE("32 tracks of rolls on every step");
        PlaySnapshot play;
        play.tracks = kMaxTracks;
        play.humanizeMs = 20;
        play.humanizeVelocity = 50;
        play.stepsPerBeat = 8;
        play.beatsPerMinute = 600;
        for (int track = 1; track <= kMaxTracks; ++track) {
            play.cells[static_cast<std::size_t>(track - 1)] = 0xFFFF;
            for (StepValues& values : play.patterns[0].values[static_cast<std::size_t>(track - 1)])
                values.ratchet = kMaxRatchet;
            play.midiNotes[static_cast<std::size_t>(track - 1)] = 30 + track;
        }
        constexpr std::int64_t kSteps = 64;
        Sequencer sequencer;
        sequencer.setMidiOut(true);
        sequencer.start({.origin = 0, .framesPerStep = kShortStep, .first = 0, .end = kSteps, .rate = kRate}, false);
        Recorder heard;
        for (std::int64_t begin = 0; sequencer.nextFrame(play); begin += 128)
            sequencer.render(play, begin, begin + 128, heard);
        ASSERT_EQ(heard.notes.size(), static_cast<std::size_t>(kMaxTracks * kMaxRatchet * kSteps));
        EXPECT_TRUE(std::is_sorted(heard.notes.begin(), heard.notes.end(), [](const Onset& a, const Onset& b) { return a.frame < b.frame; }));
        std::vector<std::int64_t> heldSince(128, -1);
        for (const auto& [frame, note, on] : heard.midiNotes) {
            if (on) {
                EXPECT_EQ(heldSince[static_cast<std::size_t>(note)], -1) << "note " << note << " began again while held, on frame " << frame;
                heldSince[static_cast<std::size_t>(note)] = frame;
            } else {
                EXPECT_GE(frame, heldSince[static_cast<std::size_t>(note)]) << "note " << note;
                EXPECT_NE(heldSince[static_cast<std::size_t>(note)], -1) << "note " << note << " ended unheld, on frame " << frame;
                heldSince[static_cast<std::size_t>(note)] = -1;
            }
        }
        EXPECT_EQ(heard.noteOns.size(), heard.notes.size());
    }
}

// The output comes back at twice the rate mid-run: every hit still to come, drawn already or not,
// stands as far in time from the grid as it would have.
TEST(Humanize, AChangeOfRateKeepsEachHitsTime)
{
    PlaySnapshot play;
    play.seed = 11;
    play.humanizeMs = 10;
    play.cells = CellsChecked({{1, 0}, {1, 3}, {1, 5}, {2, 2}, {2, 3}, {1, 8}, {2, 11}, {1, 15}});
    constexpr std::int64_t kSince = 20 * 6000 + 100; // a hit of step 20 may still wait
    auto run = [&](bool doubled) {
        Sequencer sequencer;
        sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0, .rate = kRate}, false);
        Recorder heard;
        sequencer.render(play, 0, kSince, heard);
        if (doubled)
            sequencer.changeRate(kSince, 2 * kFramesPerStep, 2 * kRate);
        const std::int64_t scale = doubled ? 2 : 1;
        sequencer.render(play, kSince, kSince + scale * 3 * kPassFrames, heard);
        return heard.notes;
    };
    const std::vector<Onset> single = run(false);
    const std::vector<Onset> doubled = run(true);
    ASSERT_EQ(doubled.size(), single.size());
    int after = 0;
    for (std::size_t i = 0; i < single.size(); ++i) {
        EXPECT_EQ(doubled[i].track, single[i].track);
        const std::int64_t expected = single[i].frame < kSince ? single[i].frame : kSince + 2 * (single[i].frame - kSince);
        EXPECT_NEAR(static_cast<double>(doubled[i].frame), static_cast<double>(expected), 2.0) << "hit " << i;
        after += single[i].frame >= kSince ? 1 : 0;
    }
    EXPECT_GT(after, 20);
}

// The step clock on a real mixer at 44.1 kHz, whose output comes back at 96 kHz a second into the run
// (a JACK server started again): before and after, each hit strays as many milliseconds as the core's
// at 48 kHz, counted in the output's frames of the moment.
TEST(Humanize, TheStepClockStraysByTheOutputsRateThroughARestart)
{
    DrumEngine engine;
    std::string reason;
    ASSERT_EQ(audio::AudioEngine::Create(engine.audio, reason), audio::kAudioOk) << reason;
    ASSERT_EQ(engine.audio->createOfflineMasteringVoice(engine.masterVoice, 44100, 2), audio::kAudioOk);
    engine.audio->setOfflineClockOrigin(0);
    engine.play.edit([&](PlaySnapshot& play) {
        play.seed = 5;
        play.humanizeMs = 10;
        play.cells = CellsChecked({{2, 3}, {2, 10}});
        play.cells[0] = 0xFFFF;
    });
    std::int64_t since = INT64_MAX;
    std::vector<std::pair<std::int64_t, bool>> frames; // each hit's frame, and whether it was given after the change
    const StepActions actions{.playNote = [&](int, std::int64_t frame, float, int) { frames.emplace_back(frame, since != INT64_MAX); }};
    StepGrid grid;
    std::optional<OwnTempo> began;
    std::vector<float> block;
    const platform::Ticks millisecond = platform::TickFrequency() / 1000;
    for (platform::Ticks now = 1000 * millisecond; now < 3000 * millisecond; now += 5 * millisecond) {
        if (now == 2000 * millisecond) {
            ASSERT_EQ(engine.audio->setOfflineSampleRate(96000), audio::kAudioOk);
            since = engine.audio->outputRate().since;
        }
        // The output keeps up with the clock, as a device does.
        while (engine.audio->mixedUpTo() < engine.audio->frameForMoment(now)) {
            const auto count = std::min<std::int64_t>(1024, engine.audio->frameForMoment(now) - engine.audio->mixedUpTo());
            block.assign(static_cast<std::size_t>(count) * 2, 0.0f);
            engine.audio->renderOffline(block);
        }
        CheckStep(engine, grid, now, actions);
        if (!began)
            began = grid.sequencer.tempo();
    }
    ASSERT_TRUE(began);
    const auto secondsOf = [&](std::int64_t frame) {
        return frame < since ? frame / 44100.0 : since / 44100.0 + static_cast<double>(frame - since) / 96000;
    };
    // The same run in the core alone, at 48 kHz throughout.
    Sequencer alone;
    alone.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = began->first, .rate = kRate}, false);
    Recorder expected;
    alone.render(*engine.play.read(PlayState::Reader::StepClock), 0, 3 * kRate, expected);
    ASSERT_LE(frames.size(), expected.notes.size());
    int after = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto [frame, given] = frames[i];
        if (frame >= since && !given)
            continue; // given to the output before it went, as any step a lead ahead is
        after += frame >= since ? 1 : 0;
        ASSERT_NEAR(secondsOf(frame) - secondsOf(began->origin), expected.notes[i].frame / double{kRate}, 2.5 / 44100)
            << "hit " << i << " on frame " << frame << ", the rate changed on " << since;
    }
    EXPECT_GT(after, 6);
}

} // namespace
