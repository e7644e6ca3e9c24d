// The JACK output against a real JACK server (scripts/test starts one on the dummy driver): the step
// clock's notes land on JACK's own frames, exactly, as a client of the tests' own records them.
#include "JackRecorder.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"

#include "platform/AudioEngine.h"
#include "platform/Scheduling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace platform;

bool JackServerRuns()
{
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("tamboro-probe", JackNoStartServer, &status);
    if (probe == nullptr)
        return false;
    jack_client_close(probe);
    return true;
}

// Plays track 1 on every step for `seconds` through the JACK output, with the real step clock on its
// own thread, and returns where the clicks landed in the recording and the step's length in frames.
struct Take {
    std::vector<std::int64_t> onsets; // frames after the recording's first
    double framesPerStep = 0;
};

Take PlayThroughJack(std::int32_t stepsPerBeat, std::int32_t beatsPerMinute, double seconds)
{
    Take take;
    DrumEngine engine;
    g_engine = &engine;
    std::string reason;
    EXPECT_EQ(AudioEngine::Create(engine.audio, reason), kAudioOk) << reason;
    if (Failed(engine.audio->createMasteringVoice(engine.masterVoice, OutputKind::Jack))) {
        ADD_FAILURE() << "no JACK output: " << engine.audio->errorText();
        g_engine = nullptr;
        return take;
    }
    const int rate = engine.audio->outputSampleRate();
    jacktest::JackRecorder recorder(seconds + 2);
    if (!recorder.open("tamboro:out_1", "tamboro:out_2", reason)) {
        ADD_FAILURE() << reason;
        g_engine = nullptr;
        return take;
    }

    SampleSlot& slot = *engine.slots[0];
    const WaveFormat format{.channels = 1, .sampleRate = static_cast<std::uint32_t>(rate),
                            .avgBytesPerSecond = 2u * rate, .blockAlign = 2};
    EXPECT_EQ(engine.audio->createSourceVoice(slot.voice, format, 1.0f), kAudioOk);
    slot.buffer = std::make_unique<AudioBuffer>();
    slot.buffer->audioBytes = 8;
    slot.buffer->audioData.reset(new std::int16_t[4]{16384, 0, 0, 0});
    engine.stepsPerBeat = stepsPerBeat;
    engine.beatsPerMinute = beatsPerMinute;
    engine.beatsPerPattern = 16;

    std::thread clock([&engine] {
        RunStepClock(engine, {
                                 .isCellChecked = [](int track, int) { return track == 1; },
                                 .playNote = [](int track, std::int64_t frame, float gain) { PlayNote(track, frame, gain); },
                             });
    });
    recorder.start();
    engine.runs.fetch_add(1);
    engine.playing = true;
    engine.WakeClock();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    engine.playing = false;
    engine.quit = true;
    engine.WakeClock();
    clock.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last notes, heard
    recorder.stop();

    for (std::size_t i = 0; i < recorder.framesRecorded(); ++i) {
        if (recorder.left()[i] > 0.25f)
            take.onsets.push_back(static_cast<std::int64_t>(i));
    }
    take.framesPerStep = FramesPerStep(rate, stepsPerBeat, beatsPerMinute);
    recorder.close();
    DropVoice(slot);
    g_engine = nullptr;
    return take;
}

TEST(JackOutput, NotesLandOnJacksExactFrames)
{
    if (!JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    for (const auto& [stepsPerBeat, beatsPerMinute] : {std::pair{4, 120}, {8, 120}, {4, 119}}) {
        SCOPED_TRACE(testing::Message() << stepsPerBeat << " steps a beat at " << beatsPerMinute << " BPM");
        const Take take = PlayThroughJack(stepsPerBeat, beatsPerMinute, beatsPerMinute == 119 ? 10.0 : 30.0);
        ASSERT_GE(take.onsets.size(), 20u);
        // The run's first step is the grid's origin; step n is round(n × step) after it, on JACK's frames,
        // to the frame. A late wake-up of the clock may lose a step, never move one: allow two gaps.
        const std::int64_t origin = take.onsets.front();
        int off = 0;
        std::int64_t lastStep = 0;
        for (const std::int64_t onset : take.onsets) {
            const auto n = std::llround(static_cast<double>(onset - origin) / take.framesPerStep);
            const std::int64_t expected = origin + std::llround(static_cast<double>(n) * take.framesPerStep);
            if (onset != expected && ++off <= 5)
                ADD_FAILURE() << "step " << n << " on frame " << onset << ", its grid frame " << expected;
            lastStep = n;
        }
        EXPECT_EQ(off, 0);
        EXPECT_LE(lastStep + 1 - static_cast<std::int64_t>(take.onsets.size()), 2) << "steps lost";
    }
}

} // namespace
