// Tune and trim as a sound is loaded: a tuned tone's frequency and length, a trimmed sound's first and
// last samples, and a cut end's fade.
#include "audio/RateConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

namespace {

using audio::AudioBuffer;
using audio::ShapeSound;
using audio::SoundShape;

// A millisecond is 48 frames at this rate, so the trims below fall on whole frames: 100 ms is 4800
// and the 2 ms fade is 96.
constexpr int kRate = 48000;

// `seconds` of a mono sine of `hertz` at half scale.
std::unique_ptr<AudioBuffer> Tone(double hertz, double seconds)
{
    const auto frames = static_cast<std::uint32_t>(seconds * kRate);
    auto buffer = std::make_unique<AudioBuffer>();
    buffer->audioData.reset(new std::int16_t[frames]);
    for (std::uint32_t i = 0; i < frames; ++i)
        buffer->audioData[i] = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * std::numbers::pi * hertz * i / kRate)));
    // Counts bytes, two to a mono 16-bit frame, while playLength counts frames: one second is
    // 96000 and 48000.
    buffer->audioBytes = frames * 2;
    buffer->playLength = frames;
    return buffer;
}

// Upward zero crossings a second, over the middle half of the sound (clear of the converter's edges).
double Frequency(const AudioBuffer& buffer)
{
    const std::uint32_t frames = buffer.playLength;
    int crossings = 0;
    // Pairing a negative sample with a non-negative one counts a cycle once, even when a sample
    // lands exactly on zero.
    for (std::uint32_t i = frames / 4; i + 1 < frames * 3 / 4; ++i)
        crossings += buffer.audioData[i] < 0 && buffer.audioData[i + 1] >= 0 ? 1 : 0;
    // Half the frames over the rate is the time scanned. Each tuned tone below has about 500
    // cycles there, so one crossing missed at an edge shifts the result by 0.2%, well inside the
    // 1% allowed.
    return crossings / (static_cast<double>(frames / 2) / kRate);
}

TEST(SoundShape, ATunedToneChangesItsFrequencyAndItsLength)
{
    struct Case {
        double tune;
        double frequency; // of a 1000 Hz tone
    };
    for (const Case c : {Case{12, 2000}, Case{-12, 500}, Case{7, 1000 * std::pow(2.0, 7 / 12.0)}, Case{0.5, 1000 * std::pow(2.0, 0.5 / 12.0)},
                         Case{24, 4000}, Case{-24, 250}}) {
        SCOPED_TRACE(c.tune);
        const auto tuned = ShapeSound(Tone(1000, 1.0), 1, kRate, {.tune = c.tune});
        ASSERT_TRUE(tuned);
        EXPECT_NEAR(Frequency(*tuned), c.frequency, c.frequency * 0.01);
        // Twelve semitones up halve the 48000 frames to 24000, and twelve down double them to
        // 96000.
        EXPECT_NEAR(tuned->playLength, kRate / std::pow(2.0, c.tune / 12), 2.0) << "a higher tune is shorter";
    }
}

TEST(SoundShape, ATrimPlaysFromItsStartToItsEndFadingACutEnd)
{
    const auto whole = Tone(1000, 0.5);
    const std::int16_t at100ms = whole->audioData[4800 + 7];
    const auto fromStart = ShapeSound(Tone(1000, 0.5), 1, kRate, {.startMs = 100});
    ASSERT_TRUE(fromStart);
    EXPECT_EQ(fromStart->playLength, 24000u - 4800u);
    EXPECT_EQ(fromStart->audioData[7], at100ms) << "the sound plays from its start";
    // Frame 23999 is one short of a full cycle, near -2139, so a fade to zero would show.
    EXPECT_EQ(fromStart->audioData[fromStart->playLength - 1], whole->audioData[23999]) << "its own end is not faded";

    const auto cut = ShapeSound(Tone(1000, 0.5), 1, kRate, {.startMs = 100, .endMs = 200});
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->playLength, 4800u);
    EXPECT_EQ(cut->audioData[4800 - 96 - 1], whole->audioData[9600 - 96 - 1]) << "whole until the 2 ms before the end";
    EXPECT_EQ(cut->audioData[4799], 0) << "faded to nothing at a cut end";
    // The cut sound's frame i is the whole one's 4800 + i; the extra 1 leaves room for rounding.
    for (std::uint32_t i = 4800 - 96; i < 4800; ++i)
        EXPECT_LE(std::abs(cut->audioData[i]), std::abs(whole->audioData[4800 + i]) + 1) << "frame " << i;

    EXPECT_EQ(ShapeSound(Tone(1000, 0.5), 1, kRate, {.startMs = 600}), nullptr) << "a trim past the end leaves nothing";
    auto plain = Tone(1000, 0.1);
    // Taken before the move empties the pointer; equal addresses show the buffer itself came back,
    // not a copy.
    const AudioBuffer* same = plain.get();
    EXPECT_EQ(ShapeSound(std::move(plain), 1, kRate, {}).get(), same) << "no shape: the sound as it is";
}

} // namespace
