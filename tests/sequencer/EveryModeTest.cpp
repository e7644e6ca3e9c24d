// One pattern, played by each mode that fires steps: its own clock, an incoming MIDI clock and JACK's
// transport at the same tempo, each through the driver the program runs (the step clock's check, the
// follower with the run it leads), and the export's file. Each pass must sound the same notes with the
// same gains and the same swing, whoever gives the beat.
#include "sequencer/DrumEngine.h"
#include "sequencer/Mixing.h"
#include "sequencer/PatternExport.h"
#include "sequencer/SequencerCore.h"
#include "sequencer/BeatPlay.h"
#include "sequencer/StepClock.h"
#include "sequencer/SyncFollower.h"

#include "audio/MidiMessage.h"

#include "../ClickFile.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace {

constexpr double kFramesPerStep = 6000;     // 120 BPM at 1/16, at 48 kHz
constexpr std::int32_t kLength = 7;         // odd: the swing's pairs restart with each pass
constexpr int kCycle = 256;
constexpr short kClickLevel = 8000;

// What one pass of the pattern sounded: per pattern step, each note's track, gain in hundredths (the
// file's samples hold no more) and its distance from the step's straight frame.
using Note = std::tuple<int, long, std::int64_t>;
using Pass = std::map<int, std::vector<Note>>;

Note NoteOf(int track, double gain, std::int64_t offset)
{
    return {track, std::lround(gain * 100), offset};
}

// Tracks 1 and 2 on clicks panned hard apart, so that the file's channels tell them apart.
Beat MakePattern(const TempFolder& folder)
{
    Beat pattern;
    pattern.tempo = 120;
    pattern.resolution = 1; // 1/16
    PatternCells& cells = pattern.patterns[0];
    cells.length = kLength;
    pattern.feel.swing = 60; // the second of each pair a fifth of a step late
    cells.accent[1] = cells.accent[6] = true;
    for (const int step : {0, 1, 3, 5})
        cells.tracks[0].steps[static_cast<std::size_t>(step)] = true;
    for (const int step : {2, 3, 6})
        cells.tracks[1].steps[static_cast<std::size_t>(step)] = true;
    for (int track = 1; track <= 2; ++track) {
        BeatTrack& kept = pattern.tracks[static_cast<std::size_t>(track - 1)];
        kept.file = folder / ("click" + std::to_string(track) + ".wav");
        kept.mix.pan = track == 1 ? -100 : 100;
    }
    return pattern;
}

// What plays of the pattern, as the window publishes it.
void Publish(DrumEngine& engine, const Beat& pattern)
{
    ApplyGains(engine, pattern);
    const PlayView view{.beatsPerMinute = pattern.tempo, .stepsPerBeat = kResolutions[pattern.resolution].stepsPerBeat};
    engine.play.edit([&](PlaySnapshot& play) { play = SnapshotOf(DocumentOf(pattern), view); });
}

struct Heard {
    Pass firstPass;     // the first pass that began on step 0
    int passes = 0;     // passes begun on step 0 so far
    int step = -1;
    std::int64_t straight = 0; // the straight frame of the step being fired

    StepActions Actions()
    {
        return {
            .playNote =
                [this](int track, std::int64_t frame, float gain, int) {
                    if (passes == 1)
                        firstPass[step].push_back(NoteOf(track, gain, frame - straight));
                },
            .stepFired =
                [this](int fired, std::int64_t, const StepPlace&) {
                    step = fired;
                    passes += fired == 0 ? 1 : 0;
                },
        };
    }
};

// The drum machine's own clock, checked every millisecond as its thread would be, from Start.
Pass OwnClock(const Beat& pattern)
{
    DrumEngine engine;
    Publish(engine, pattern);
    engine.stepPosition = 1; // Start plays step 1 first
    Heard heard;
    StepGrid grid;
    StepActions actions = heard.Actions();
    std::int64_t fired = 0;
    actions.stepFired = [&heard, &grid, &fired, stepFired = actions.stepFired](int step, std::int64_t frame, const StepPlace& place) {
        heard.straight = grid.sequencer.tempo().origin + std::llround(static_cast<double>(fired++) * kFramesPerStep);
        stepFired(step, frame, place);
    };
    const platform::Ticks millisecond = platform::TickFrequency() / 1000;
    for (platform::Ticks now = 1000 * millisecond; now < 5000 * millisecond; now += millisecond)
        CheckStep(engine, grid, now, actions);
    return heard.firstPass;
}

// Another program's clock leads: the follower places its steps, and the run it leads plays them, as on
// the program's follower thread.
struct Following {
    DrumEngine& engine;
    Heard& heard;
    StepActions actions = heard.Actions();
    StepSink sink{actions};
    FollowedRun run{engine, sink, false};

    FollowActions Actions()
    {
        return {
            .playNote = [](int, std::int64_t, int) {},
            .fireStep =
                [this](std::int64_t index, std::int64_t frame, double framesPerStep) {
                    heard.straight = frame;
                    run.fire(index, frame, framesPerStep);
                },
            .started = [this] { run.start(); },
            .stopped = [this] { run.stop(0); },
        };
    }
};

audio::IncomingEvent Clock(std::int64_t frame, std::uint8_t status)
{
    return {.kind = audio::IncomingEvent::Kind::Midi, .frame = frame, .cycleFrames = kCycle, .bytes = {status}, .size = 1};
}

Pass MidiClock(const Beat& pattern)
{
    DrumEngine engine;
    Publish(engine, pattern);
    Heard heard;
    Following following{.engine = engine, .heard = heard};
    SyncFollower follower(engine, SyncSource::Midi, following.Actions());
    follower.take(Clock(900, audio::midi::kStart));
    for (int tick = 0; tick < 6 * 40; ++tick)
        follower.take(Clock(1000 + std::llround(tick * kFramesPerStep / 6), audio::midi::kClock));
    return heard.firstPass;
}

Pass JackTransport(const Beat& pattern)
{
    DrumEngine engine;
    Publish(engine, pattern);
    Heard heard;
    Following following{.engine = engine, .heard = heard};
    SyncFollower follower(engine, SyncSource::Jack, following.Actions());
    auto at = [](audio::TransportPosition::Motion motion, std::int64_t frame) {
        return audio::TransportPosition{.motion = motion, .hasBeats = true, .beats = std::floor(frame / 24000.0 * 1920) / 1920,
                                           .beatsPerMinute = 120, .transportFrame = frame};
    };
    using Motion = audio::TransportPosition::Motion;
    follower.take({.kind = audio::IncomingEvent::Kind::Transport, .frame = 777, .cycleFrames = kCycle, .transport = at(Motion::Starting, 0)});
    for (int cycle = 1; cycle < 40 * 6000 / kCycle; ++cycle)
        follower.take({.kind = audio::IncomingEvent::Kind::Transport, .frame = 777 + cycle * kCycle, .cycleFrames = kCycle,
                       .transport = at(Motion::Rolling, (cycle - 1) * kCycle)});
    return heard.firstPass;
}

// The export's first pass, read back from its file: track 1 in the left channel, track 2 in the right,
// each click's gain as its sample over an unaccented click's.
Pass Export(const Beat& pattern, const TempFolder& folder)
{
    const std::string file = folder / "every-mode.wav";
    EXPECT_EQ(ExportPattern(pattern, file, 2), "");
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    if (sound == nullptr || info.channels != 2)
        return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * 2));
    sf_readf_float(sound, frames.data(), info.frames);
    sf_close(sound);
    Pass pass;
    for (std::int64_t frame = 0; frame < std::llround(kLength * kFramesPerStep); ++frame) {
        const auto index = static_cast<std::int64_t>(static_cast<double>(frame) / kFramesPerStep); // swing stays within its step
        const std::int64_t straight = std::llround(static_cast<double>(index) * kFramesPerStep);
        for (int track = 1; track <= 2; ++track) {
            const float sample = frames[static_cast<std::size_t>(frame * 2 + track - 1)];
            const StereoGains gains = TrackGains(MixesOf(pattern), track);
            const float unaccented = kClickLevel / 32768.0f * (track == 1 ? gains.left : gains.right);
            if (sample != 0.0f)
                pass[static_cast<int>(index)].push_back(NoteOf(track, sample / unaccented, frame - straight));
        }
    }
    return pass;
}

TEST(EveryMode, ThePatternSoundsTheSameWhoeverGivesTheBeat)
{
    TempFolder folder;
    const Beat pattern = MakePattern(folder);
    for (int track = 1; track <= 2; ++track)
        WriteClick(folder / ("click" + std::to_string(track) + ".wav"), kClickLevel);
    // What a pass must sound: the checked cells, accents louder, every second step of a pair swung.
    Pass expected;
    for (int step = 0; step < kLength; ++step) {
        const double gain = pattern.patterns[0].accent[static_cast<std::size_t>(step)] ? GainOfDb(pattern.feel.accentDb) : 1.0;
        const std::int64_t swing = step % 2 != 0 ? std::llround((2 * 0.6 - 1) * kFramesPerStep) : 0;
        for (const int track : {1, 2}) {
            if (pattern.patterns[0].tracks[static_cast<std::size_t>(track - 1)].steps[static_cast<std::size_t>(step)])
                expected[step].push_back(NoteOf(track, gain, swing));
        }
    }
    ASSERT_EQ(expected.size(), 6u) << "step 4 sounds nothing";
    ASSERT_EQ(std::get<1>(expected[1][0]), 200) << "an accent of 6 dB about doubles";
    EXPECT_EQ(OwnClock(pattern), expected) << "its own clock";
    EXPECT_EQ(MidiClock(pattern), expected) << "an incoming MIDI clock";
    EXPECT_EQ(JackTransport(pattern), expected) << "JACK's transport";
    EXPECT_EQ(Export(pattern, folder), expected) << "the export";
}

} // namespace
