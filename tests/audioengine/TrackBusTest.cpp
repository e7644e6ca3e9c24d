// The mixer's track outputs, rendered into memory: each track's buffers carry its voices alone, after
// their output gains and before the mix's limit, and the mix is what it is without them.
#include "audio/MixEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace audio;

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 2500; // more than one of the mixer's chunks

// A mono buffer of `frames` samples of `level` (of full scale).
AudioBuffer Constant(int frames, float level)
{
    AudioBuffer buffer;
    buffer.audioBytes = static_cast<std::uint32_t>(frames * 2);
    buffer.audioData = std::make_unique<std::int16_t[]>(static_cast<std::size_t>(frames));
    for (int frame = 0; frame < frames; ++frame)
        buffer.audioData[static_cast<std::size_t>(frame)] = static_cast<std::int16_t>(std::lround(level * 32768.0f));
    return buffer;
}

struct Sound {
    int track;           // the voice's track, 0 for none
    float level;         // its samples
    int begin, frames;   // where it sounds
    float left, right;   // its output gains
};

// Four voices: tracks 1 and 2 overlap across a chunk's end, and together pass the limit's knee; track 2
// alone passes full scale later; a voice of no track and one of a track without an output sound in the mix alone.
const Sound kSounds[] = {
    {.track = 1, .level = 0.5f, .begin = 900, .frames = 300, .left = 1.0f, .right = 0.25f},
    {.track = 2, .level = 0.6f, .begin = 1000, .frames = 400, .left = 1.0f, .right = 1.0f},
    {.track = 2, .level = 0.95f, .begin = 2000, .frames = 100, .left = 1.5f, .right = 0.0f},
    {.track = 0, .level = 0.1f, .begin = 100, .frames = 200, .left = 1.0f, .right = 1.0f},
    {.track = 5, .level = 0.2f, .begin = 400, .frames = 200, .left = 1.0f, .right = 1.0f},
};

struct Rendered {
    std::vector<float> mix;                                   // interleaved stereo
    std::array<std::array<std::vector<float>, 2>, 3> tracks; // tracks 1 to 3, left and right
};

// Renders kSounds, with outputs for tracks 1 to 3 when `withTracks`.
Rendered Render(bool withTracks)
{
    MixEngine engine;
    MasteringVoice* master = nullptr;
    EXPECT_EQ(engine.createOfflineMasteringVoice(master, kRate, 2), kAudioOk);
    if (withTracks)
        engine.setTrackOutputs(3);
    std::vector<AudioBuffer> buffers;
    buffers.reserve(std::size(kSounds));
    std::vector<SourceVoice*> voices;
    for (const Sound& sound : kSounds) {
        SourceVoice* voice = nullptr;
        EXPECT_EQ(engine.createSourceVoice(voice, {.channels = 1, .sampleRate = kRate, .blockAlign = 2}), kAudioOk);
        voice->setTrack(sound.track);
        voice->setOutputGains(sound.left, sound.right);
        buffers.push_back(Constant(sound.frames, sound.level));
        EXPECT_EQ(voice->submitSourceBufferAtFrame(buffers.back(), sound.begin), kAudioOk);
        EXPECT_EQ(voice->start(), kAudioOk);
        voices.push_back(voice);
    }
    Rendered rendered;
    rendered.mix.assign(2 * kFrames, -9.0f);
    TrackOutputs outputs{.tracks = 3};
    for (std::size_t track = 0; track < rendered.tracks.size(); ++track) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            rendered.tracks[track][channel].assign(kFrames, -9.0f); // what a port's buffer held before
            outputs.buffers[track][channel] = rendered.tracks[track][channel].data();
        }
    }
    engine.mixBlock(rendered.mix.data(), kFrames, {.framesPerTick = kRate / static_cast<double>(TickFrequency())},
                    withTracks ? &outputs : nullptr);
    for (SourceVoice* voice : voices)
        voice->destroyVoice();
    return rendered;
}

// What `track`'s voices give channel `channel` on `frame`, before any limit.
float Expected(int track, int channel, int frame)
{
    float sum = 0;
    for (const Sound& sound : kSounds) {
        if ((track < 0 || sound.track == track) && frame >= sound.begin && frame < sound.begin + sound.frames)
            sum += std::lround(sound.level * 32768.0f) / 32768.0f * (channel == 0 ? sound.left : sound.right);
    }
    return sum;
}

TEST(TrackBus, EachTrackOutputCarriesItsVoicesAloneBeforeTheLimit)
{
    const Rendered rendered = Render(true);
    for (int track = 1; track <= 3; ++track) {
        for (int channel = 0; channel < 2; ++channel) {
            const std::vector<float>& out = rendered.tracks[static_cast<std::size_t>(track - 1)][static_cast<std::size_t>(channel)];
            for (int frame = 0; frame < kFrames; ++frame) {
                ASSERT_FLOAT_EQ(out[static_cast<std::size_t>(frame)], Expected(track, channel, frame))
                    << "track " << track << ", channel " << channel + 1 << ", frame " << frame;
            }
        }
    }
    // Track 2 alone passes full scale on its own output; the mix bends it below.
    EXPECT_GT(rendered.tracks[1][0][2050], 1.4f);
    EXPECT_LE(rendered.mix[2 * 2050], 1.0f);
}

TEST(TrackBus, TheMixIsTheSameWithTrackOutputsAsWithout)
{
    const Rendered with = Render(true);
    const Rendered without = Render(false);
    int bent = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int channel = 0; channel < 2; ++channel) {
            const std::size_t at = 2 * static_cast<std::size_t>(frame) + static_cast<std::size_t>(channel);
            ASSERT_NEAR(with.mix[at], without.mix[at], 1e-6f) << "frame " << frame << ", channel " << channel + 1;
            // Under the knee the mix is the plain sum of every voice, of a track or not.
            const float sum = Expected(-1, channel, frame);
            if (std::abs(sum) <= 0.89f) {
                ASSERT_NEAR(with.mix[at], sum, 1e-6f) << "frame " << frame;
            } else {
                ++bent;
            }
        }
    }
    EXPECT_GT(bent, 0) << "nothing passed the knee: the limit is not tried";
}

} // namespace
