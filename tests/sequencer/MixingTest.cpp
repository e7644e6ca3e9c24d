// The Mixer's settings through the real offline mixer: the samples each track gives.
#include "sequencer/BeatPlay.h"
#include "sequencer/Mixing.h"

#include "audio/AudioEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace platform;
using namespace audio;

// Four tracks of a steady mono 0.25 on an offline engine at 48 kHz.
class MixedTracks : public testing::Test {
protected:
    DrumEngine engine;

    // Each slot gets its own mono voice and a tenth of a second of sound. ASSERT stops the setup
    // at the first failure, so no later line uses a voice that was not made.
    void SetUp() override
    {
        std::string reason;
        ASSERT_EQ(AudioEngine::Create(engine.audio, reason), kAudioOk) << reason;
        ASSERT_EQ(engine.audio->createOfflineMasteringVoice(engine.masterVoice, 48000, 2), kAudioOk);
        for (auto& slot : engine.slots) {
            const WaveFormat format{.channels = 1, .sampleRate = 48000, .blockAlign = 2};
            ASSERT_EQ(engine.audio->createSourceVoice(slot->voice, format), kAudioOk);
            slot->layers.resize(1);
            slot->layers[0] = std::make_unique<AudioBuffer>();
            // This is in bytes: 4800 samples of two bytes each. It must agree with the array
            // allocated below.
            slot->layers[0]->audioBytes = 2 * 4800;
            slot->layers[0]->audioData.reset(new std::int16_t[4800]);
            // 8192 / 32768 is 0.25, the level that the expected values below are scaled from.
            std::fill_n(slot->layers[0]->audioData.get(), 4800, std::int16_t{8192});
        }
    }
    // Runs before the fixture's members are destroyed, so the voices are dropped while the engine
    // still exists.
    void TearDown() override
    {
        for (auto& slot : engine.slots)
            DropVoice(*slot);
    }

    // Left and right of the first frame with only `track` sounding.
    std::pair<float, float> Heard(int track)
    {
        // Tracks count from 1, slots from 0.
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        EXPECT_FALSE(SoundOnce(slot, std::nullopt));
        // Interleaved stereo: 4800 frames, as long as the sound, so one case's sound is rendered
        // to its end before the next begins.
        std::vector<float> out(2 * 4800);
        engine.audio->renderOffline(out);
        return {out[0], out[1]};
    }
};

TEST_F(MixedTracks, LevelPanMuteAndSoloGiveTheirSamples)
{
    // Equal-power pan scaled by √2: a hard side gives 0.25 × 1.4142 = 0.3536 and the centre stays
    // at 0.25. Pan 50 lies at 67.5 degrees of 90, so left takes the cosine 0.3827 and right the
    // sine 0.9239.
    const float plus3 = 0.25f * std::numbers::sqrt2_v<float>;
    const struct {
        const char* name;
        TrackMix first;     // track 1's settings
        TrackMix others;    // the other tracks'
        float left, right;  // what track 1 gives
    } cases[] = {
        {"defaults: today's sound", {}, {}, 0.25f, 0.25f},
        {"level -60 dB", {.levelDb = -60.0}, {}, 0.00025f, 0.00025f},
        {"level +6 dB", {.levelDb = 6.0}, {}, 0.25f * 1.9952623f, 0.25f * 1.9952623f},
        {"level off", {.levelDb = std::nullopt}, {}, 0.0f, 0.0f},
        {"hard left", {.pan = -100}, {}, plus3, 0.0f},
        {"hard right", {.pan = 100}, {}, 0.0f, plus3},
        {"half right", {.pan = 50}, {}, 0.25f * 1.4142136f * 0.38268343f, 0.25f * 1.4142136f * 0.92387953f},
        {"muted", {.mute = true}, {}, 0.0f, 0.0f},
        {"another soloed", {}, {.solo = true}, 0.0f, 0.0f},
        {"soloed with others", {.solo = true}, {.solo = true}, 0.25f, 0.25f},
        {"soloed and muted: mute wins", {.mute = true, .solo = true}, {}, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Beat beat;
        beat.tracks[0].mix = c.first;
        for (std::size_t track = 1; track < beat.tracks.size(); ++track)
            beat.tracks[track].mix = c.others;
        // Takes the whole beat, since a solo on another track decides whether track 1 sounds. The
        // engine is shared by the cases, so the gains are set anew before each sound.
        ApplyGains(engine, beat);
        const auto [left, right] = Heard(1);
        EXPECT_NEAR(left, c.left, 1e-6f);
        EXPECT_NEAR(right, c.right, 1e-6f);
    }
}

TEST(Mixing, CentreIsExactlyUnityAndTheFeelReachesWhatPlays)
{
    const std::array<TrackMix, kTrackCount> defaults{};
    // Compared exactly, without a tolerance: default settings must leave samples unchanged.
    EXPECT_EQ(TrackGains(defaults, 1), (StereoGains{1.0f, 1.0f}));
    Beat beat;
    beat.feel.swing = 60;
    // Accents become a bit mask, bit n for step index n: 4 and 15 give 16 + 32768 = 32784.
    beat.patterns[0].accent[4] = beat.patterns[0].accent[15] = true;
    beat.feel.accentDb = 12;
    const PlaySnapshot felt = SnapshotOf(DocumentOf(beat), {});
    EXPECT_DOUBLE_EQ(felt.swing, 60);
    EXPECT_EQ(felt.accents, (1u << 4) | (1u << 15));
    // 12 dB as an amplitude factor: 10^(12 / 20) = 3.981.
    EXPECT_FLOAT_EQ(felt.accentGain, 3.9810717f);
    const PlaySnapshot plain = SnapshotOf(DocumentOf(Beat{}), {});
    EXPECT_FLOAT_EQ(plain.accentGain, 1.9952623f) << "the default amount (6 dB), for the accents to come";
    EXPECT_EQ(plain.accents, 0u);
}

} // namespace
