// The mixing engine rendered into memory: queue, timing, levels and formats, sample by sample.
#include "audio/AudioEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using namespace platform;
using namespace audio;

namespace {

constexpr int kRate = 48000;
constexpr Ticks kOrigin = 1'000'000'000;

Ticks MomentOfFrame(std::int64_t frame)
{
    return kOrigin + static_cast<Ticks>(std::llround(frame * static_cast<double>(TickFrequency()) / kRate));
}

WaveFormat Pcm16(int channels, int rate)
{
    return { .formatTag = 1, .channels = static_cast<std::uint16_t>(channels), .sampleRate = static_cast<std::uint32_t>(rate),
             .blockAlign = static_cast<std::uint16_t>(2 * channels), .bitsPerSample = 16 };
}

AudioBuffer MakeBuffer(int frames, int channels, auto sampleAt)
{
    AudioBuffer buffer;
    buffer.audioBytes = static_cast<std::uint32_t>(frames * channels * 2);
    buffer.audioData = std::make_unique<std::int16_t[]>(static_cast<std::size_t>(frames) * channels);
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            buffer.audioData[static_cast<std::size_t>(frame) * channels + channel] = sampleAt(frame, channel);
    return buffer;
}

// A mono ramp whose every sample tells which buffer and frame it is.
std::int16_t RampSample(int id, int frame) { return static_cast<std::int16_t>((id + 1) * 2000 + frame); }

struct OfflineMix {
    std::unique_ptr<AudioEngine> engine;
    MasteringVoice* master = nullptr;
    int channels = 2;

    explicit OfflineMix(int outputChannels = 2, int rate = kRate) : channels(outputChannels)
    {
        std::string reason;
        EXPECT_EQ(AudioEngine::Create(engine, reason), kAudioOk) << reason;
        EXPECT_EQ(engine->createOfflineMasteringVoice(master, rate, outputChannels), kAudioOk);
        engine->setOfflineClockOrigin(kOrigin);
    }

    SourceVoice* voice(const WaveFormat& format)
    {
        SourceVoice* made = nullptr;
        EXPECT_EQ(engine->createSourceVoice(made, format), kAudioOk) << engine->errorText();
        return made;
    }

    std::vector<float> render(int frames)
    {
        std::vector<float> out(static_cast<std::size_t>(frames) * channels, -9.0f);
        engine->renderOffline(out);
        return out;
    }
};

// ---- The queue and its timing, as scripts of calls and the exact output they give -------------------

struct Step {
    // StepAt and PadAt trigger as the step clock and the follower do, on their own lanes: a submission
    // at a frame and a start; the other calls are on VoiceLane::Others, as the window's.
    enum Op { Submit, SubmitAt, StepAt, PadAt, Start, StartNow, Stop, Flush, Render, Volume, CutAt } op;
    int value = 0; // Submit, SubmitAt, StepAt, PadAt: buffer id; Start: frame of the moment; Render: frames; Volume: percent
    int frame = 0; // SubmitAt, StepAt, PadAt: the output frame the buffer sounds on; CutAt: the frame cut
};

struct Segment {
    int frames;
    int buffer = -1; // -1: silence
    int from = 0;
    float gain = 1.0f;
    int cutAt = -1;  // the output frame where the next sound cuts this one: it fades out over the 2 ms before
};

constexpr int kCutFadeFrames = kRate / 500;

struct QueueCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Segment> expected;
};

// Buffer ids and their lengths; id 3 plays frames 0..19 of a 60-frame ramp.
constexpr int kLengths[] = { 100, 50, 80, 60 };

const QueueCase kQueueCases[] = {
    { "BuffersPlayInOrderBackToBack",
      { { Step::Submit, 0 }, { Step::Submit, 1 }, { Step::Submit, 2 }, { Step::StartNow }, { Step::Render, 300 } },
      { { 100, 0 }, { 50, 1 }, { 80, 2 }, { 70 } } },
    { "VolumeScalesTheVoice",
      { { Step::Volume, 50 }, { Step::Submit, 0 }, { Step::StartNow }, { Step::Render, 120 } },
      { { 100, 0, 0, 0.5f }, { 20 } } },
    { "StopEndsTheSoundAndAStartPlaysTheNextBuffer",
      { { Step::Submit, 0 }, { Step::Submit, 1 }, { Step::StartNow }, { Step::Render, 60 }, { Step::Stop },
        { Step::Render, 40 }, { Step::StartNow }, { Step::Render, 100 } },
      { { 60, 0 }, { 40 }, { 50, 1 }, { 50 } } },
    { "StopThenFlushDropsEverything",
      { { Step::Submit, 0 }, { Step::Submit, 1 }, { Step::StartNow }, { Step::Render, 30 }, { Step::Stop }, { Step::Flush },
        { Step::Render, 20 }, { Step::StartNow }, { Step::Render, 200 } },
      { { 30, 0 }, { 220 } } },
    { "FlushOnAStartedVoiceKeepsTheCurrentBuffer",
      { { Step::Submit, 0 }, { Step::Submit, 1 }, { Step::StartNow }, { Step::Render, 30 }, { Step::Flush },
        { Step::Render, 100 } },
      { { 100, 0 }, { 30 } } },
    { "PlayLengthPlaysTheBuffersFirstFrames",
      { { Step::Submit, 3 }, { Step::StartNow }, { Step::Render, 40 } },
      { { 20, 3 }, { 20 } } },
    { "StartMomentLandsOnTheExactFrame",
      { { Step::Submit, 0 }, { Step::Start, 37 }, { Step::Render, 200 } },
      { { 37 }, { 100, 0 }, { 63 } } },
    { "StartMomentInALaterBlock",
      { { Step::Submit, 1 }, { Step::Start, 1500 }, { Step::Render, 600 }, { Step::Render, 1000 } },
      { { 1500 }, { 50, 1 }, { 50 } } },
    { "PastMomentStartsAtOnceFromTheBeginning",
      { { Step::Render, 100 }, { Step::Submit, 0 }, { Step::Start, 10 }, { Step::Render, 120 } },
      { { 100 }, { 100, 0 }, { 20 } } },
    { "StopCancelsAStartThatHasNotSounded",
      { { Step::Submit, 0 }, { Step::Start, 50 }, { Step::Render, 20 }, { Step::Stop }, { Step::Render, 200 } },
      { { 220 } } },
    { "StartOnASoundingVoiceQueuesTheNextBufferBackToBack",
      { { Step::Submit, 0 }, { Step::Start, 0 }, { Step::Render, 50 }, { Step::Submit, 1 }, { Step::Start, 60 },
        { Step::Render, 200 } },
      { { 100, 0 }, { 50, 1 }, { 100 } } },
    { "StartMomentAfterTheSoundingBufferEndsWaitsForIt",
      { { Step::Submit, 0 }, { Step::Start, 0 }, { Step::Render, 50 }, { Step::Submit, 1 }, { Step::Start, 130 },
        { Step::Render, 200 } },
      { { 100, 0 }, { 30 }, { 50, 1 }, { 70 } } },
    { "StartMomentPlacesASubmissionToADrainedVoice",
      { { Step::Submit, 1 }, { Step::Start, 0 }, { Step::Render, 100 }, { Step::Submit, 0 }, { Step::Start, 130 },
        { Step::Render, 200 } },
      { { 50, 1 }, { 80 }, { 100, 0 }, { 70 } } },
    // A frame travels with its buffer: a drained voice that sees the buffer places it on its frame, with
    // no start behind it yet.
    { "AFrameComesWithItsBufferToADrainedVoice",
      { { Step::Submit, 1 }, { Step::StartNow }, { Step::Render, 70 }, { Step::SubmitAt, 0, 130 }, { Step::Render, 200 } },
      { { 50, 1 }, { 80 }, { 100, 0 }, { 40 } } },
    // Several triggers within one block, the later ones made while the first still waits: each on its
    // own frame.
    { "EveryTriggerInOneBlockSoundsOnItsOwnFrame",
      { { Step::SubmitAt, 1, 10 }, { Step::StartNow }, { Step::SubmitAt, 1, 70 }, { Step::StartNow },
        { Step::SubmitAt, 1, 130 }, { Step::StartNow }, { Step::Render, 300 } },
      { { 10 }, { 50, 1 }, { 10 }, { 50, 1 }, { 10 }, { 50, 1 }, { 120 } } },
    // A new note on a voice ends the sound still playing on it, as a drum struck again does.
    { "ATriggerDueBeforeTheSoundEndsCutsIt",
      { { Step::SubmitAt, 0, 0 }, { Step::StartNow }, { Step::SubmitAt, 1, 150 }, { Step::StartNow }, { Step::Render, 300 } },
      { { 100, 0 }, { 50 }, { 50, 1 }, { 100 } } },
    { "ATriggerDueWhileTheSoundPlaysCutsItAtItsFrame",
      { { Step::SubmitAt, 0, 0 }, { Step::StartNow }, { Step::SubmitAt, 1, 50 }, { Step::StartNow }, { Step::Render, 200 } },
      { { 50, 0, 0, 1.0f, 50 }, { 50, 1 }, { 100 } } },
    // Within one block too: a sound that follows another back to back is cut on the frame of the next.
    { "ASoundThatFollowsOnIsCutByTheNextInTheSameBlock",
      { { Step::SubmitAt, 1, 0 }, { Step::StartNow }, { Step::SubmitAt, 2, 50 }, { Step::StartNow }, { Step::SubmitAt, 0, 100 },
        { Step::StartNow }, { Step::Render, 300 } },
      { { 50, 1 }, { 50, 2, 0, 1.0f, 100 }, { 100, 0 }, { 100 } } },
    { "ATriggerMadeInAnEarlierBlockCutsOnItsFrame",
      { { Step::SubmitAt, 2, 0 }, { Step::StartNow }, { Step::Render, 40 }, { Step::SubmitAt, 1, 60 }, { Step::Render, 100 } },
      { { 40, 2 }, { 20, 2, 40, 1.0f, 60 }, { 50, 1 }, { 30 } } },
    // A pad hit comes in after a step was queued ahead, on an earlier frame: each sounds on its own frame,
    // the later cutting the earlier.
    { "ATriggerForAnEarlierFrameThanOneQueuedSoundsFirst",
      { { Step::SubmitAt, 0, 200 }, { Step::StartNow }, { Step::SubmitAt, 1, 100 }, { Step::StartNow }, { Step::Render, 400 } },
      { { 100 }, { 50, 1 }, { 50 }, { 100, 0 }, { 100 } } },
    { "ATriggerForAnEarlierFrameThanOneQueuedIsCutByIt",
      { { Step::SubmitAt, 1, 200 }, { Step::StartNow }, { Step::SubmitAt, 0, 150 }, { Step::StartNow }, { Step::Render, 400 } },
      { { 150 }, { 50, 0, 0, 1.0f, 200 }, { 50, 1 }, { 150 } } },
    { "ATriggerWhoseFrameWentByIsLostAndTheSoundPlaysOn",
      { { Step::SubmitAt, 0, 0 }, { Step::StartNow }, { Step::Render, 60 }, { Step::SubmitAt, 1, 30 }, { Step::Render, 100 } },
      { { 100, 0 }, { 60 } } },
    // A buffer whose frame the mix passed before it came (a stall between placing and mixing) is lost,
    // never heard late; the one queued behind it keeps its own frame.
    { "AFrameTheMixPassedIsLost",
      { { Step::Render, 100 }, { Step::SubmitAt, 0, 30 }, { Step::StartNow }, { Step::Render, 120 } },
      { { 220 } } },
    { "AFrameTheMixPassedLosesOnlyItsOwnSound",
      { { Step::Render, 200 }, { Step::SubmitAt, 1, 10 }, { Step::StartNow }, { Step::SubmitAt, 2, 250 },
        { Step::Render, 400 } },
      { { 250 }, { 80, 2 }, { 270 } } },
    // The thread that fires steps and the one that plays notes coming in each have a lane; their notes
    // meet in the order of their frames, and the window's stop and flush drop what either had queued.
    { "NotesOnTheStepAndPadLanesSoundEachOnItsFrame",
      { { Step::StepAt, 0, 200 }, { Step::PadAt, 1, 100 }, { Step::Render, 400 } },
      { { 100 }, { 50, 1 }, { 50 }, { 100, 0 }, { 100 } } },
    { "AStopAndFlushDropTheNotesOfEveryLane",
      { { Step::StepAt, 0, 200 }, { Step::PadAt, 1, 100 }, { Step::Render, 50 }, { Step::Stop }, { Step::Flush },
        { Step::StepAt, 1, 300 }, { Step::Render, 400 } },
      { { 300 }, { 50, 1 }, { 100 } } },
    // A cut, as a note of its choke group makes: what sounds on its frame ends there, faded out over the
    // 2 ms before it; a sound that begins later, or one that ended before, is left alone.
    { "ACutEndsTheSoundOnItsFrameFadedOut",
      { { Step::SubmitAt, 0, 0 }, { Step::StartNow }, { Step::CutAt, 0, 60 }, { Step::Render, 200 } },
      { { 60, 0, 0, 1.0f, 60 }, { 140 } } },
    { "ACutMadeWhileTheSoundPlaysEndsItOnItsFrame",
      { { Step::SubmitAt, 0, 0 }, { Step::StartNow }, { Step::Render, 30 }, { Step::CutAt, 0, 70 }, { Step::Render, 170 } },
      { { 30, 0 }, { 40, 0, 30, 1.0f, 70 }, { 130 } } },
    { "ACutBeforeASoundBeginsLeavesItAlone",
      { { Step::CutAt, 0, 30 }, { Step::SubmitAt, 1, 100 }, { Step::StartNow }, { Step::Render, 200 } },
      { { 100 }, { 50, 1 }, { 50 } } },
    { "ACutAfterTheSoundEndedLeavesTheNextOneAlone",
      { { Step::SubmitAt, 1, 0 }, { Step::StartNow }, { Step::CutAt, 0, 70 }, { Step::SubmitAt, 2, 100 }, { Step::StartNow },
        { Step::Render, 200 } },
      { { 50, 1 }, { 50 }, { 80, 2 }, { 20 } } },
    // Hits on one frame all sound: a cut ends only what began before its frame.
    { "ACutOnTheFrameASoundBeginsLeavesItWhole",
      { { Step::SubmitAt, 1, 100 }, { Step::StartNow }, { Step::CutAt, 0, 100 }, { Step::Render, 200 } },
      { { 100 }, { 50, 1 }, { 50 } } },
    { "ACutOnTheFrameTheNextSoundFollowsOnLeavesTheNextWhole",
      { { Step::SubmitAt, 1, 0 }, { Step::StartNow }, { Step::SubmitAt, 2, 50 }, { Step::StartNow }, { Step::CutAt, 0, 50 },
        { Step::Render, 50 }, { Step::Render, 150 } },
      { { 50, 1 }, { 80, 2 }, { 70 } } },
    { "ACutOnASoundsFirstFrameLeavesALaterCutToEndIt",
      { { Step::SubmitAt, 0, 0 }, { Step::StartNow }, { Step::CutAt, 0, 0 }, { Step::CutAt, 0, 60 }, { Step::Render, 200 } },
      { { 60, 0, 0, 1.0f, 60 }, { 140 } } },
    { "SubmissionToADrainedVoiceWithoutStartPlaysAtTheNextRender",
      { { Step::Submit, 1 }, { Step::StartNow }, { Step::Render, 70 }, { Step::Submit, 2 }, { Step::Render, 100 } },
      { { 50, 1 }, { 20 }, { 80, 2 }, { 20 } } },
};

class QueueScript : public testing::TestWithParam<QueueCase> {};

TEST_P(QueueScript, RendersExactly)
{
    OfflineMix mix;
    std::vector<AudioBuffer> buffers;
    for (int id = 0; id < 4; ++id)
        buffers.push_back(MakeBuffer(kLengths[id], 1, [id](int frame, int) { return RampSample(id, frame); }));
    buffers[3].playLength = 20;
    SourceVoice* voice = mix.voice(Pcm16(1, kRate));
    ASSERT_NE(voice, nullptr);

    std::vector<float> out;
    for (const Step& step : GetParam().steps) {
        switch (step.op) {
        case Step::Submit: ASSERT_EQ(voice->submitSourceBuffer(buffers[step.value]), kAudioOk); break;
        case Step::SubmitAt: ASSERT_EQ(voice->submitSourceBufferAtFrame(buffers[step.value], step.frame), kAudioOk); break;
        case Step::StepAt:
        case Step::PadAt: {
            const VoiceLane lane = step.op == Step::StepAt ? VoiceLane::Steps : VoiceLane::Pads;
            ASSERT_EQ(voice->submitSourceBufferAtFrame(buffers[step.value], step.frame, 1.0f, lane), kAudioOk);
            ASSERT_EQ(voice->start(std::nullopt, lane), kAudioOk);
            break;
        }
        case Step::Start: ASSERT_EQ(voice->start(MomentOfFrame(step.value)), kAudioOk); break;
        case Step::StartNow: ASSERT_EQ(voice->start(), kAudioOk); break;
        case Step::Stop: ASSERT_EQ(voice->stop(), kAudioOk); break;
        case Step::CutAt: ASSERT_EQ(voice->cutAtFrame(step.frame), kAudioOk); break;
        case Step::Flush: ASSERT_EQ(voice->flushSourceBuffers(), kAudioOk); break;
        case Step::Volume: ASSERT_EQ(voice->setVolume(step.value / 100.0f), kAudioOk); break;
        case Step::Render: {
            const auto block = mix.render(step.value);
            out.insert(out.end(), block.begin(), block.end());
            break;
        }
        }
    }

    std::size_t frame = 0;
    for (const Segment& segment : GetParam().expected) {
        for (int i = 0; i < segment.frames; ++i, ++frame) {
            ASSERT_LT(frame * 2 + 1, out.size()) << "output shorter than expected";
            float want = segment.buffer < 0 ? 0.0f : RampSample(segment.buffer, segment.from + i) / 32768.0f * segment.gain;
            if (segment.cutAt >= 0) {
                // Over 2 ms, or over what was left of the segment when the cut came.
                const int fade = std::min(kCutFadeFrames, segment.frames);
                want *= std::min(1.0f, static_cast<float>(segment.cutAt - static_cast<int>(frame)) / static_cast<float>(fade));
            }
            ASSERT_FLOAT_EQ(out[frame * 2], want) << "left, frame " << frame;
            ASSERT_FLOAT_EQ(out[frame * 2 + 1], want) << "right, frame " << frame;
        }
    }
    EXPECT_EQ(frame * 2, out.size()) << "expected segments do not cover the output";
    voice->destroyVoice();
}

INSTANTIATE_TEST_SUITE_P(OfflineMix, QueueScript, testing::ValuesIn(kQueueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Limits ------------------------------------------------------------------------------------------

TEST(OfflineMix, QueueHoldsItsBuffersAndRefusesTheNext)
{
    OfflineMix mix;
    SourceVoice* voice = mix.voice(Pcm16(1, kRate));
    const AudioBuffer buffer = MakeBuffer(10, 1, [](int, int) { return 1000; });
    for (int i = 0; i < kMaxQueuedBuffers; ++i)
        ASSERT_EQ(voice->submitSourceBuffer(buffer), kAudioOk) << "submission " << i;
    EXPECT_EQ(voice->submitSourceBuffer(buffer), kAudioQueueFull);

    // The playing buffer still counts; a finished one frees its place.
    voice->start();
    mix.render(5);
    EXPECT_EQ(voice->submitSourceBuffer(buffer), kAudioQueueFull);
    mix.render(5);
    EXPECT_EQ(voice->submitSourceBuffer(buffer), kAudioOk);
    EXPECT_EQ(voice->submitSourceBuffer(buffer), kAudioQueueFull);

    // A flush frees the places at the next block.
    voice->stop();
    voice->flushSourceBuffers();
    mix.render(1);
    for (int i = 0; i < kMaxQueuedBuffers; ++i)
        ASSERT_EQ(voice->submitSourceBuffer(buffer), kAudioOk) << "after flush, submission " << i;
    voice->destroyVoice();
}

TEST(OfflineMix, VoiceFormatLimits)
{
    struct FormatCase {
        const char* name;
        WaveFormat format;
        AudioResult expected;
    };
    WaveFormat wrongAlign = Pcm16(2, 44100);
    wrongAlign.blockAlign = 2;
    WaveFormat eightBit = Pcm16(1, 44100);
    eightBit.bitsPerSample = 8;
    WaveFormat notPcm = Pcm16(1, 44100);
    notPcm.formatTag = 3;
    const FormatCase cases[] = {
        { "lowest rate, mono", Pcm16(1, 1000), kAudioOk },
        { "highest rate, 64 channels", Pcm16(64, 200000), kAudioOk },
        { "rate below", Pcm16(1, 999), kAudioInvalidCall },
        { "rate above", Pcm16(1, 200001), kAudioInvalidCall },
        { "no channels", Pcm16(0, 44100), kAudioInvalidCall },
        { "65 channels", Pcm16(65, 44100), kAudioInvalidCall },
        { "block align not 2 x channels", wrongAlign, kAudioInvalidCall },
        { "8-bit", eightBit, kAudioInvalidCall },
        { "float format", notPcm, kAudioInvalidCall },
    };
    OfflineMix mix;
    for (const FormatCase& c : cases) {
        SourceVoice* voice = nullptr;
        EXPECT_EQ(mix.engine->createSourceVoice(voice, c.format), c.expected) << c.name;
        if (c.expected == kAudioOk) {
            ASSERT_NE(voice, nullptr) << c.name;
            voice->destroyVoice();
        } else {
            EXPECT_FALSE(mix.engine->errorText().empty()) << c.name;
        }
    }

    std::unique_ptr<AudioEngine> bare;
    std::string reason;
    ASSERT_EQ(AudioEngine::Create(bare, reason), kAudioOk);
    SourceVoice* voice = nullptr;
    EXPECT_EQ(bare->createSourceVoice(voice, Pcm16(1, 44100)), kAudioInvalidCall) << "no mastering voice";
    MasteringVoice* second = nullptr;
    EXPECT_EQ(mix.engine->createOfflineMasteringVoice(second, kRate, 2), kAudioInvalidCall) << "second mastering voice";
}

TEST(OfflineMix, SubmissionLimits)
{
    struct SubmitCase {
        const char* name;
        std::uint32_t begin, length, bytes;
        bool withData;
        AudioResult expected;
    };
    const SubmitCase cases[] = {
        { "whole buffer", 0, 0, 200, true, kAudioOk },
        { "first frames", 0, 60, 200, true, kAudioOk },
        { "every frame", 0, 100, 200, true, kAudioOk },
        { "past the end", 0, 101, 200, true, kAudioInvalidCall },
        { "a begin inside", 5, 10, 200, true, kAudioInvalidCall },
        { "begin without length", 5, 0, 200, true, kAudioInvalidCall },
        { "odd byte count", 0, 0, 199, true, kAudioInvalidCall },
        { "empty", 0, 0, 0, true, kAudioInvalidCall },
        { "no samples", 0, 0, 200, false, kAudioInvalidCall },
    };
    OfflineMix mix;
    SourceVoice* voice = mix.voice(Pcm16(1, kRate));
    for (const SubmitCase& c : cases) {
        AudioBuffer buffer = MakeBuffer(100, 1, [](int, int) { return 1; });
        if (!c.withData)
            buffer.audioData.reset();
        buffer.playBegin = c.begin;
        buffer.playLength = c.length;
        buffer.audioBytes = c.bytes;
        EXPECT_EQ(voice->submitSourceBuffer(buffer), c.expected) << c.name;
        voice->flushSourceBuffers();
        mix.render(1);
    }
    EXPECT_EQ(voice->setVolume(NAN), kAudioInvalidCall);
    voice->destroyVoice();
}

// ---- Levels and channels -----------------------------------------------------------------------------

TEST(OfflineMix, VolumeClampsAndMixingLimitsOnlyAtTheOutput)
{
    OfflineMix mix;
    const AudioBuffer loud = MakeBuffer(16, 1, [](int, int) { return 24576; }); // 0.75
    const AudioBuffer negative = MakeBuffer(16, 1, [](int, int) { return -24576; });
    SourceVoice* a = mix.voice(Pcm16(1, kRate));
    SourceVoice* b = mix.voice(Pcm16(1, kRate));
    a->setVolume(2.0f);
    a->submitSourceBuffer(loud);
    b->submitSourceBuffer(negative);
    a->start();
    b->start();
    EXPECT_FLOAT_EQ(mix.render(1)[0], 0.75f) << "1.5 - 0.75: the sum is limited, not each voice";

    b->stop();
    const float limited = mix.render(1)[0];
    EXPECT_LE(limited, 1.0f) << "1.5 alone is held below full scale at the output";
    EXPECT_GT(limited, 0.99f);

    a->setVolume(1e30f); // clamped to 2^24: an infinite gain would make the sum NaN
    b->setVolume(1e30f);
    b->submitSourceBuffer(negative); // a stop ended the sound before
    b->start();
    EXPECT_FLOAT_EQ(mix.render(1)[0], 0.0f) << "equal clamped gains on opposite samples cancel";

    b->stop();
    a->setVolume(-1e30f);
    EXPECT_FLOAT_EQ(mix.render(1)[0], -1.0f) << "a negative gain keeps its sign";
    a->destroyVoice();
    b->destroyVoice();
}

// Output gains, as a track's level and pan set them, and a note's own gain, as an accent sets it.
TEST(OfflineMix, OutputGainsAndANotesGainScaleItsSamples)
{
    const AudioBuffer half = MakeBuffer(4800, 1, [](int, int) { return 8192; }); // 0.25
    const struct {
        float left, right, noteGain;
        float heardLeft, heardRight;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, 0.25f, 0.25f},
        {1.4142135f, 0.0f, 1.0f, 0.35355339f, 0.0f},  // hard left: +3 dB there, silence in the other
        {0.0f, 1.4142135f, 1.0f, 0.0f, 0.35355339f},
        {0.0f, 0.0f, 1.0f, 0.0f, 0.0f},              // muted, or level off
        {1.0f, 1.0f, 1.9952623f, 0.49881557f, 0.49881557f}, // a +6 dB accent
        {-2.0f, 1.0f, -1.0f, 0.0f, 0.0f},            // negative gains are held at 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " / " << c.right << " x " << c.noteGain);
        OfflineMix mix;
        SourceVoice* voice = mix.voice(Pcm16(1, kRate));
        ASSERT_EQ(voice->setOutputGains(c.left, c.right), kAudioOk);
        ASSERT_EQ(voice->submitSourceBufferAtFrame(half, 0, c.noteGain), kAudioOk);
        ASSERT_EQ(voice->start(), kAudioOk);
        const auto out = mix.render(100);
        EXPECT_FLOAT_EQ(out[0], c.heardLeft) << "a voice that sounds for the first time takes its gains at once";
        EXPECT_FLOAT_EQ(out[1], c.heardRight);
        EXPECT_FLOAT_EQ(out[198], c.heardLeft);
        voice->destroyVoice();
    }
    OfflineMix mix;
    EXPECT_EQ(mix.voice(Pcm16(1, kRate))->setOutputGains(std::nanf(""), 1.0f), kAudioInvalidCall);
}

// A level changed while a sound plays glides over kGainRampFrames, whenever in a block it comes: no
// sample-to-sample step larger than the glide's, and the new level held after it.
// A one-second sound struck every 10 ms, each strike placed a few steps ahead as the step clock places
// them: every strike sounds on its frame and cuts the one before, so sounds never pile up in the queue
// or on top of each other.
TEST(OfflineMix, ALongSoundStruckOnEveryStepCutsTheOneBefore)
{
    OfflineMix mix;
    constexpr std::int16_t kLevel = 16000;
    const AudioBuffer sound = MakeBuffer(kRate, 1, [](int, int) { return kLevel; });
    SourceVoice* voice = mix.voice(Pcm16(1, kRate));
    ASSERT_NE(voice, nullptr);
    constexpr int kStep = 480, kStrikes = 300, kBlock = 256;
    std::vector<float> out;
    int struck = 0;
    while (out.size() / 2 < static_cast<std::size_t>(kStrikes * kStep)) {
        const int mixed = static_cast<int>(out.size() / 2);
        for (; struck < kStrikes && struck * kStep < mixed + 4 * kStep; ++struck) {
            ASSERT_EQ(voice->submitSourceBufferAtFrame(sound, struck * kStep), kAudioOk) << "strike " << struck;
            ASSERT_EQ(voice->start(), kAudioOk);
        }
        const auto block = mix.render(kBlock);
        out.insert(out.end(), block.begin(), block.end());
    }
    const float level = kLevel / 32768.0f;
    for (int strike = 1; strike < kStrikes; ++strike) {
        const std::size_t at = static_cast<std::size_t>(strike * kStep) * 2;
        ASSERT_FLOAT_EQ(out[at], level) << "strike " << strike << " sounds whole on its frame";
        ASSERT_LT(out[at - 2], level / kCutFadeFrames * 1.01f) << "the one before fades out to its frame";
        ASSERT_FLOAT_EQ(out[at - 2 * kCutFadeFrames - 2], level) << "and plays whole until 2 ms before it";
    }
    EXPECT_LE(*std::max_element(out.begin(), out.end()), level) << "two strikes sounded at once";
    voice->destroyVoice();
}

TEST(OfflineMix, AGainChangeWhileSoundingGlides)
{
    const AudioBuffer full = MakeBuffer(48000, 1, [](int, int) { return 16384; }); // 0.5
    for (const int changeAt : {0, 100, 511}) {
        SCOPED_TRACE(changeAt);
        OfflineMix mix;
        SourceVoice* voice = mix.voice(Pcm16(1, kRate));
        voice->submitSourceBuffer(full);
        voice->start();
        std::vector<float> heard = mix.render(512 + changeAt);
        voice->setOutputGains(0.0f, 1.6f);
        const std::vector<float> after = mix.render(1024);
        heard.insert(heard.end(), after.begin(), after.end());
        float largestStep = 0;
        for (std::size_t i = 2; i < heard.size(); ++i)
            largestStep = std::max(largestStep, std::abs(heard[i] - heard[i - 2]));
        EXPECT_LE(largestStep, 0.5f / kGainRampFrames * 1.01f) << "the change clicked";
        EXPECT_FLOAT_EQ(heard[heard.size() - 2], 0.0f) << "left reached its new gain";
        EXPECT_FLOAT_EQ(heard[heard.size() - 1], 0.8f) << "right reached its new gain";
        voice->destroyVoice();
    }
}

// The output comes back at 44.1 kHz after playing at 48 kHz. A voice made at 48 kHz goes on at the
// same pitch and length in time: a 100 ms sound lasts 4410 frames, a cut fades over 2 ms (88 frames)
// and a level change glides over 5 ms (220 frames) of the new frames.
TEST(OfflineMix, AnOutputAtANewRateKeepsSoundsFadesAndGlidesInTime)
{
    OfflineMix mix;
    const AudioBuffer sound = MakeBuffer(4800, 1, [](int, int) { return 16384; }); // 0.5 for 100 ms at 48 kHz
    const AudioBuffer longSound = MakeBuffer(48000, 1, [](int, int) { return 16384; });
    SourceVoice* voice = mix.voice(Pcm16(1, kRate));
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->submitSourceBufferAtFrame(sound, 0), kAudioOk);
    ASSERT_EQ(voice->start(), kAudioOk);
    mix.render(6000);
    ASSERT_EQ(mix.engine->setOfflineSampleRate(44100), kAudioOk);
    EXPECT_EQ(mix.engine->outputSampleRate(), 44100);
    EXPECT_EQ(mix.engine->outputRate().since, 6000);
    // The left channel of output frames [from, from + frames), rendered on from where the mix is.
    auto left = [&](std::int64_t from, int frames) {
        const std::vector<float> heard = mix.render(static_cast<int>(from - mix.engine->mixedUpTo()) + frames);
        std::vector<float> samples;
        for (std::size_t i = heard.size() - 2 * static_cast<std::size_t>(frames); i < heard.size(); i += 2)
            samples.push_back(heard[i]);
        return samples;
    };
    // Frames from the first below `high` to the first below `low`: 80 % of a fall from 0.5 to 0.
    auto fall = [](const std::vector<float>& samples, float high, float low) {
        const auto below = [&](float level) {
            return std::find_if(samples.begin(), samples.end(), [&](float sample) { return sample < level; });
        };
        return static_cast<double>(below(low) - below(high));
    };

    ASSERT_EQ(voice->submitSourceBufferAtFrame(sound, 7000), kAudioOk);
    const std::vector<float> hit = left(7000, 6000);
    EXPECT_NEAR(std::count_if(hit.begin(), hit.end(), [](float sample) { return sample > 0.25f; }), 4410, 1) << "its length";

    ASSERT_EQ(voice->submitSourceBufferAtFrame(longSound, 14000), kAudioOk);
    ASSERT_EQ(voice->cutAtFrame(16000), kAudioOk);
    EXPECT_NEAR(fall(left(15000, 1000), 0.45f, 0.05f), 0.8 * 88, 2) << "the cut's fade";

    ASSERT_EQ(voice->submitSourceBufferAtFrame(longSound, 17000), kAudioOk);
    left(17000, 1000);
    ASSERT_EQ(voice->setOutputGains(0.0f, 1.0f), kAudioOk);
    EXPECT_NEAR(fall(left(18000, 1000), 0.45f, 0.05f), 0.8 * 220, 2) << "the level's glide";
    voice->destroyVoice();
}

TEST(OfflineMix, ChannelsReachTheOutput)
{
    struct ChannelCase {
        const char* name;
        int sourceChannels;
        int outputChannels;
        std::vector<float> expectedFrame; // for source channel c holding (c + 1) / 16
    };
    constexpr float h = 0.70710678f;
    const ChannelCase cases[] = {
        { "mono feeds both at full level", 1, 2, { 1 / 16.f, 1 / 16.f } },
        { "stereo left to left, right to right", 2, 2, { 1 / 16.f, 2 / 16.f } },
        { "mono into four outputs uses the front pair", 1, 4, { 1 / 16.f, 1 / 16.f, 0, 0 } },
        { "stereo into four outputs", 2, 4, { 1 / 16.f, 2 / 16.f, 0, 0 } },
        // FL FR FC LFE BL BR: centre to both, surround to its side, no subwoofer.
        { "5.1 folds into stereo", 6, 2, { (1 + h * 3 + h * 5) / 16.f, (2 + h * 3 + h * 6) / 16.f } },
        { "quad folds into stereo", 4, 2, { (1 + h * 3) / 16.f, (2 + h * 4) / 16.f } },
        { "mono into mono, once", 1, 1, { 1 / 16.f } },
        { "stereo folds into mono", 2, 1, { 3 / 16.f } },
    };
    for (const ChannelCase& c : cases) {
        OfflineMix mix(c.outputChannels);
        const AudioBuffer buffer = MakeBuffer(4, c.sourceChannels, [](int, int channel) { return (channel + 1) * 2048; });
        SourceVoice* voice = mix.voice(Pcm16(c.sourceChannels, kRate));
        voice->submitSourceBuffer(buffer);
        voice->start();
        const auto out = mix.render(2); // a frame past the sound's first, so a stray route shows
        for (int channel = 0; channel < c.outputChannels; ++channel)
            EXPECT_NEAR(out[channel], c.expectedFrame[channel], 1e-6) << c.name << ", output " << channel;
        for (int channel = 0; channel < c.outputChannels; ++channel)
            EXPECT_NEAR(out[c.outputChannels + channel], c.expectedFrame[channel], 1e-6) << c.name << ", frame 1";
        voice->destroyVoice();
    }
}

TEST(OfflineMix, SineAt44100KeepsItsFrequencyAndLevelAt48000)
{
    constexpr double kFrequency = 1000.0;
    constexpr double kAmplitude = 0.5;
    OfflineMix mix;
    const AudioBuffer sine = MakeBuffer(44100, 1, [](int frame, int) {
        return static_cast<std::int16_t>(std::lround(32767 * kAmplitude * std::sin(2 * std::numbers::pi * kFrequency * frame / 44100)));
    });
    SourceVoice* voice = mix.voice(Pcm16(1, 44100));
    voice->submitSourceBuffer(sine);
    voice->start();
    const auto out = mix.render(kRate);

    // Skip the converter's edges; measure a steady half second.
    double sumSquares = 0;
    double inPhase = 0, quadrature = 0;
    int crossings = 0;
    const int first = kRate / 4 + 12, count = kRate / 2; // a quarter period off the zero crossings
    for (int i = first; i < first + count; ++i) {
        const double x = out[static_cast<std::size_t>(i) * 2];
        sumSquares += x * x;
        inPhase += x * std::cos(2 * std::numbers::pi * kFrequency * i / kRate);
        quadrature += x * std::sin(2 * std::numbers::pi * kFrequency * i / kRate);
        if (out[static_cast<std::size_t>(i - 1) * 2] < 0 && x >= 0)
            ++crossings;
    }
    EXPECT_NEAR(std::sqrt(sumSquares / count), kAmplitude / std::sqrt(2.0), 0.005) << "RMS level";
    EXPECT_NEAR(2 * std::hypot(inPhase, quadrature) / count, kAmplitude, 0.005) << "energy at 1 kHz on the 48 kHz grid";
    EXPECT_EQ(crossings, 500) << "1 kHz over half a second";
    for (float sample : mix.render(1000))
        ASSERT_EQ(sample, 0.0f) << "nothing plays past the one second";
}

// ---- Lifetime and threads ----------------------------------------------------------------------------

TEST(OfflineMix, DestroyWhilePlayingReleasesTheBuffers)
{
    OfflineMix mix;
    SourceVoice* quiet = mix.voice(Pcm16(1, kRate));
    SourceVoice* voice = mix.voice(Pcm16(2, 44100));
    {
        const AudioBuffer buffer = MakeBuffer(4000, 2, [](int, int) { return 8000; });
        voice->submitSourceBuffer(buffer);
        voice->submitSourceBuffer(buffer);
        voice->start();
        const auto playing = mix.render(500);
        EXPECT_GT(playing[800], 0.2f);
        voice->destroyVoice(); // the buffer's memory goes next; the mixer must not read it again
    }
    for (float sample : mix.render(2000))
        ASSERT_EQ(sample, 0.0f);
    quiet->destroyVoice();
}

// Three caller threads and a mixing thread at once, as the window, the step clock, the follower and the
// callback run.
TEST(OfflineMix, CallsFromThreeThreadsWhileMixing)
{
    OfflineMix mix;
    const AudioBuffer buffer = MakeBuffer(300, 1, [](int frame, int) { return static_cast<std::int16_t>(frame * 50); });
    std::atomic<bool> done{false};
    std::atomic<long> mixedFrames{0};
    std::thread mixer([&] {
        while (!done.load()) {
            mix.render(256);
            mixedFrames += 256;
        }
    });
    SourceVoice* voice = mix.voice(Pcm16(1, kRate));
    while (mixedFrames.load() == 0)
        std::this_thread::yield();
    std::thread stepClock([&] {
        for (int i = 0; i < 2000; ++i) {
            voice->setVolume(0.5f);
            const AudioResult submitted = voice->submitSourceBuffer(buffer, VoiceLane::Steps);
            ASSERT_TRUE(submitted == kAudioOk || submitted == kAudioQueueFull);
            if (i % 2 == 0)
                voice->start(Now(), VoiceLane::Steps);
            else
                voice->start(std::nullopt, VoiceLane::Steps);
        }
    });
    std::thread follower([&] {
        for (int i = 0; i < 2000; ++i) {
            const AudioResult submitted = voice->submitSourceBufferAtFrame(buffer, mixedFrames.load() + 256, 0.5f, VoiceLane::Pads);
            ASSERT_TRUE(submitted == kAudioOk || submitted == kAudioQueueFull);
            voice->start(std::nullopt, VoiceLane::Pads);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        voice->stop();
        voice->flushSourceBuffers();
        if (i % 100 == 99) {
            // Rebuild a voice the step clock does not use, as Start does for every track.
            const AudioBuffer spareBuffer = MakeBuffer(100, 2, [](int, int) { return 100; });
            SourceVoice* spare = mix.voice(Pcm16(2, 22050));
            spare->submitSourceBuffer(spareBuffer);
            spare->start();
            spare->destroyVoice();
        }
    }
    stepClock.join();
    follower.join();
    voice->destroyVoice();
    done = true;
    mixer.join();
    for (float sample : mix.render(512))
        ASSERT_EQ(sample, 0.0f) << "no voice is left in the mix";
}

} // namespace
