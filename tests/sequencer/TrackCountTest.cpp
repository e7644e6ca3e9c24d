// The tracks that play are a number, up to kMaxTracks: every one of them plays its own cells and step
// values on its frame, through the sequencer and the offline mixer, and a track past the count is silent.
#include "sequencer/DrumEngine.h"
#include "sequencer/Mixing.h"
#include "sequencer/SequencerCore.h"

#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kToneFrames = 100;
constexpr double kFramesPerStep = 1000;

// Track t's sound: kToneFrames of level 30 t, so that the mix tells which tracks sounded.
short LevelOf(int track)
{
    return static_cast<short>(30 * track);
}

void WriteTone(const fs::path& path, short level)
{
    SF_INFO info{.samplerate = kRate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::vector<short> samples(kToneFrames, level);
    sf_write_short(file, samples.data(), kToneFrames);
    sf_close(file);
}

// An engine mixing offline, with a sound in every one of its kMaxTracks slots.
struct OfflineKit {
    TempFolder folder;
    DrumEngine engine;

    OfflineKit()
    {
        std::string reason;
        EXPECT_FALSE(audio::Failed(audio::AudioEngine::Create(engine.audio, reason))) << reason;
        EXPECT_FALSE(audio::Failed(engine.audio->createOfflineMasteringVoice(engine.masterVoice, kRate, 2)));
        for (int track = 1; track <= kMaxTracks; ++track) {
            const fs::path path = folder / ("track" + std::to_string(track) + ".wav");
            WriteTone(path, LevelOf(track));
            SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
            slot.fileName = path.string();
            slot.wave = LoadWave(slot.fileName);
            CreateVoice(slot, engine.audio.get());
            EXPECT_NE(slot.voice, nullptr) << "track " << track;
        }
    }
    ~OfflineKit()
    {
        for (auto& slot : engine.slots)
            DropVoice(*slot);
    }

    // Plays `play` from step 0 on frame 0 for `frames`, and gives the mix's left channel.
    std::vector<float> Render(const PlaySnapshot& play, std::int64_t frames)
    {
        struct Triggers final : SequencerSink {
            DrumEngine& engine;
            explicit Triggers(DrumEngine& engine) : engine(engine) {}
            void note(int track, std::int64_t frame, float gain, int layer) override
            {
                EXPECT_FALSE(SoundOnce(*engine.slots[static_cast<std::size_t>(track - 1)], frame, gain, audio::VoiceLane::Steps, layer)
                                 .has_value());
            }
        } triggers(engine);
        Sequencer sequencer;
        sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0}, false);
        sequencer.render(play, 0, frames, triggers);
        std::vector<float> mixed(static_cast<std::size_t>(frames) * 2);
        engine.audio->renderOffline(mixed);
        std::vector<float> left;
        for (std::size_t i = 0; i < mixed.size(); i += 2)
            left.push_back(mixed[i]);
        return left;
    }
};

// Where the left channel sounds, as runs of one level: its first frame, its frames and its level.
std::vector<std::tuple<std::int64_t, std::int64_t, float>> Runs(const std::vector<float>& left)
{
    std::vector<std::tuple<std::int64_t, std::int64_t, float>> runs;
    for (std::size_t frame = 0; frame < left.size(); ++frame) {
        if (left[frame] == 0.0f)
            continue;
        if (!runs.empty() && std::get<0>(runs.back()) + std::get<1>(runs.back()) == static_cast<std::int64_t>(frame) &&
            std::get<2>(runs.back()) == left[frame])
            ++std::get<1>(runs.back());
        else
            runs.emplace_back(static_cast<std::int64_t>(frame), 1, left[frame]);
    }
    return runs;
}

float Level(int track, float gain = 1.0f)
{
    return static_cast<float>(LevelOf(track)) / 32768.0f * gain;
}

using Sounded = std::tuple<std::int64_t, std::int64_t, float>;

// The runs heard against those expected: the same frames, and levels the same but for rounding, as the
// mixer may add the voices in another order.
void ExpectRuns(const std::vector<Sounded>& heard, const std::vector<Sounded>& expected)
{
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(std::get<0>(heard[i]), std::get<0>(expected[i])) << "run " << i;
        EXPECT_EQ(std::get<1>(heard[i]), std::get<1>(expected[i])) << "run " << i;
        EXPECT_NEAR(std::get<2>(heard[i]), std::get<2>(expected[i]), 1e-6) << "run " << i;
    }
}

TEST(TrackCount, TheLastOfThirtyTwoTracksPlaysItsStepOnItsFrame)
{
    OfflineKit kit;
    PlaySnapshot play;
    play.tracks = kMaxTracks;
    play.length = 4;
    CheckCell(play.cells, 1, 0);
    CheckCell(play.cells, 17, 1);
    CheckCell(play.cells, kMaxTracks, 3);
    // Track 32's own step values: a tenth of a step late, at half its velocity.
    play.patterns[0].values[kMaxTracks - 1][3] = {.velocity = 50, .nudge = 10};
    ExpectRuns(Runs(kit.Render(play, 4000)), {{0, kToneFrames, Level(1)},
                                              {1000, kToneFrames, Level(17)},
                                              {3100, kToneFrames, Level(kMaxTracks, 0.5f)}});
}

TEST(TrackCount, ATrackPastTheCountIsSilent)
{
    PlaySnapshot play;
    play.length = 4;
    for (int track = 1; track <= kMaxTracks; ++track)
        CheckCell(play.cells, track, (track - 1) % 4);
    struct Case {
        int tracks;
        std::vector<Sounded> heard;
    };
    // Each step's tracks sound together: the mix is the sum of their levels.
    auto sum = [](int tracks, int step) {
        float level = 0;
        for (int track = step + 1; track <= tracks; track += 4)
            level += Level(track);
        return level;
    };
    const Case cases[] = {
        {1, {{0, kToneFrames, Level(1)}}},
        {4, {{0, kToneFrames, Level(1)}, {1000, kToneFrames, Level(2)}, {2000, kToneFrames, Level(3)}, {3000, kToneFrames, Level(4)}}},
        {31, {{0, kToneFrames, sum(31, 0)}, {1000, kToneFrames, sum(31, 1)}, {2000, kToneFrames, sum(31, 2)}, {3000, kToneFrames, sum(31, 3)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tracks << " tracks");
        play.tracks = c.tracks;
        OfflineKit kit; // a mix from frame 0
        ExpectRuns(Runs(kit.Render(play, 4000)), c.heard);
    }
}

// Thirty-two tracks of one step, each on its own MIDI note and rolled four times: every hit sounds on its
// frame, and every note ends, none lost for want of room.
TEST(TrackCount, ThirtyTwoTracksOfRolledHitsAllSoundAndAllTheirNotesEnd)
{
    PlaySnapshot play;
    play.tracks = kMaxTracks;
    play.length = 2;
    for (int track = 1; track <= kMaxTracks; ++track) {
        CheckCell(play.cells, track, 0);
        play.patterns[0].values[static_cast<std::size_t>(track - 1)][0].ratchet = kMaxRatchet;
        play.midiNotes[static_cast<std::size_t>(track - 1)] = 30 + track;
    }
    struct Heard final : SequencerSink {
        std::vector<std::pair<int, std::int64_t>> notes;
        std::vector<std::tuple<std::int64_t, std::uint8_t, std::uint8_t>> messages;
        void note(int track, std::int64_t frame, float, int) override { notes.emplace_back(track, frame); }
        void midi(std::int64_t frame, const std::uint8_t* bytes, int) override { messages.emplace_back(frame, bytes[0], bytes[1]); }
    } heard;
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    sequencer.start({.origin = 0, .framesPerStep = kFramesPerStep, .first = 0}, false);
    sequencer.render(play, 0, 1000, heard);
    sequencer.stop(1000, heard);
    std::vector<std::pair<int, std::int64_t>> expected;
    for (int hit = 0; hit < kMaxRatchet; ++hit) {
        for (int track = 1; track <= kMaxTracks; ++track)
            expected.emplace_back(track, hit * 250);
    }
    EXPECT_EQ(heard.notes, expected);
    for (int track = 1; track <= kMaxTracks; ++track) {
        const auto note = static_cast<std::uint8_t>(30 + track);
        const auto count = [&](std::uint8_t status) {
            return std::count_if(heard.messages.begin(), heard.messages.end(),
                                 [&](const auto& message) { return std::get<1>(message) == status && std::get<2>(message) == note; });
        };
        EXPECT_EQ(count(0x99), kMaxRatchet) << "track " << track;
        EXPECT_EQ(count(0x89), kMaxRatchet) << "track " << track << ": each hit's note ends";
    }
}

TEST(TrackCount, TheMixerSilencesATrackPastItsCount)
{
    std::array<TrackMix, kMaxTracks> mixes{};
    mixes[2].solo = true; // a solo past the count silences no one
    const std::span<const TrackMix> two = std::span(mixes).first(2);
    EXPECT_EQ(TrackGains(two, 1), (StereoGains{1.0f, 1.0f}));
    EXPECT_EQ(TrackGains(two, 3), (StereoGains{0.0f, 0.0f}));
    EXPECT_EQ(TrackGains(mixes, 1), (StereoGains{0.0f, 0.0f})) << "within the count the solo counts";
    EXPECT_EQ(TrackGains(mixes, 3), (StereoGains{1.0f, 1.0f}));
    EXPECT_EQ(TrackGains(mixes, kMaxTracks + 1), (StereoGains{0.0f, 0.0f}));
}

} // namespace
