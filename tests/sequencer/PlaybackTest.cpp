#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"

#include "platform/WindowServices.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

using namespace platform;
using namespace audio;

namespace {

// A voice whose every call can be made to fail, counting what it was asked.
struct FakeVoice final : SourceVoice {
    AudioResult volumeResult = kAudioOk;
    AudioResult submitResult = kAudioOk;
    AudioResult startResult = kAudioOk;
    int submits = 0;
    int starts = 0;
    int stops = 0;
    int flushes = 0;
    bool* destroyed = nullptr;

    AudioResult setVolume(float) override { return volumeResult; }
    AudioResult submitSourceBuffer(const AudioBuffer&, VoiceLane) override { return ++submits, submitResult; }
    AudioResult submitSourceBufferAtFrame(const AudioBuffer&, std::int64_t, float, VoiceLane) override { return ++submits, submitResult; }
    AudioResult setOutputGains(float, float) override { return kAudioOk; }
    AudioResult start(std::optional<Ticks>, VoiceLane) override { return ++starts, startResult; }
    AudioResult stop() override { return ++stops, kAudioOk; }
    AudioResult cutAtFrame(std::int64_t, VoiceLane) override { return kAudioOk; }
    AudioResult flushSourceBuffers() override { return ++flushes, kAudioOk; }
    void destroyVoice() override { *destroyed = true; }
};

struct ShownBox {
    Dialog* owner;
    std::string text;
    std::string title;
};

class Playback : public testing::Test {
protected:
    DrumEngine engine;
    FakeVoice voice;
    bool voiceDestroyed = false;
    std::vector<ShownBox> boxes;
    WindowServices previous;
    Dialog* const window = reinterpret_cast<Dialog*>(0x1234); // only compared, never used

    void SetUp() override
    {
        g_engine = &engine;
        engine.dialog = window;
        previous = InstallWindowServices({
            .messageBox = [this](Dialog* owner, const std::string& text,
                                 const std::string& title) { boxes.push_back({owner, text, title}); },
        });
        voice.destroyed = &voiceDestroyed;
        SampleSlot& kick = *engine.slots[0];
        kick.voice = &voice;
        kick.layers.resize(1);
        kick.layers[0] = std::make_unique<AudioBuffer>();
        kick.layers[0]->audioBytes = 2;
        kick.layers[0]->audioData.reset(new std::int16_t[1]{1000});
    }

    void TearDown() override
    {
        engine.slots[0]->voice = nullptr; // the fake is not the engine's to destroy
        InstallWindowServices(previous);
        g_engine = nullptr;
    }
};

// The note path shows no box: the first failure waits for the window, which says it once playback stops.
TEST_F(Playback, PlayNoteKeepsEachFailingCallForItsBoxAfterStop)
{
    const struct {
        AudioResult FakeVoice::*failing;
        const char* title;
        const char* text;
        bool trackSilenced;
    } cases[] = {
        {&FakeVoice::volumeResult, "PlayNote: Volume Error", "Unable to set volume: -2003435519 (88960001) ", true},
        {&FakeVoice::submitResult, "PlayNote: Buffer Error", "Unable to submit source buffer: -2003435519 (88960001) ",
         true},
        {&FakeVoice::startResult, "PlayNote: Voice Error", "Unable to start source voice: -2003435519 (88960001) ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        voice = FakeVoice{};
        voice.destroyed = &voiceDestroyed;
        voice.*c.failing = kAudioInvalidCall;
        voiceDestroyed = false;
        boxes.clear();
        engine.slots[0]->voice = &voice;

        engine.slots[0]->failed = false;
        PlayNote(1);
        EXPECT_TRUE(boxes.empty()) << "a box on the note path would hold up the steps";
        EXPECT_FALSE(voiceDestroyed) << "the note path never destroys a voice";
        const int submitted = voice.submits;
        PlayNote(1); // a silenced track stays silent until its voice is made again; a kept one fails again
        EXPECT_EQ(voice.submits > submitted, !c.trackSilenced);

        SayNoteFailure(engine);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, c.title);
        EXPECT_EQ(boxes[0].owner, window);
        EXPECT_EQ(boxes[0].text.rfind(c.text, 0), 0u) << boxes[0].text;
        EXPECT_GT(boxes[0].text.size(), std::string(c.text).size()) << "the reason follows the code";
        SayNoteFailure(engine);
        EXPECT_EQ(boxes.size(), 1u) << "said once";
    }
}

TEST_F(Playback, PlayNoteAndStopNoteIgnoreTracksWithoutAVoiceOrOutOfRange)
{
    for (const int track : {0, 2, 5, -1})
        PlayNote(track);
    engine.slots[0]->layers.clear();
    PlayNote(1);
    EXPECT_EQ(voice.submits, 0);
    EXPECT_TRUE(boxes.empty());

    StopNote(0);
    StopNote(2);
    EXPECT_EQ(voice.stops, 0);
    StopNote(1);
    EXPECT_EQ(voice.stops, 1);
    EXPECT_EQ(voice.flushes, 1);
    EXPECT_FALSE(voiceDestroyed) << "Stop keeps the voice for the next Start";
}

TEST_F(Playback, PlayNoteSubmitsThePreparedBufferAndStartsAtTheMoment)
{
    PlayNote(1, 42);
    PlayNote(1, 43);
    EXPECT_EQ(voice.submits, 2);
    EXPECT_EQ(voice.starts, 2);
    EXPECT_TRUE(boxes.empty());
}

TEST(InitAudio, ReportsAnOutputThatCannotOpenAndCarriesOn)
{
    std::vector<ShownBox> boxes;
    const WindowServices previous = InstallWindowServices({
        .messageBox = [&](Dialog* owner, const std::string& text,
                          const std::string& title) { boxes.push_back({owner, text, title}); },
    });
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/tamboro-no-server", 1); // no native output either
    DrumEngine engine;
    InitAudio(engine);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("PULSE_SERVER");
    InstallWindowServices(previous);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].title, "");
    EXPECT_EQ(boxes[0].text.rfind("Unable to create mastering voice: -", 0), 0u) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find('\n'), std::string::npos) << "the reason follows on its own line";
    EXPECT_EQ(engine.audio, nullptr);
    EXPECT_EQ(engine.masterVoice, nullptr);
}

// CreateVoice on a real engine rendering offline at 48 kHz.
class Voices : public testing::Test {
protected:
    std::unique_ptr<AudioEngine> audio;
    MasteringVoice* master = nullptr;
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("voices-" + std::to_string(getpid()));

    void SetUp() override
    {
        std::string reason;
        ASSERT_EQ(AudioEngine::Create(audio, reason), kAudioOk) << reason;
        ASSERT_EQ(audio->createOfflineMasteringVoice(master, 48000, 2), kAudioOk);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string WriteSine(const std::string& name, int rate, double seconds, double frequency)
    {
        const std::string path = (folder / name).string();
        SF_INFO info{.samplerate = rate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        std::vector<short> samples(static_cast<std::size_t>(rate * seconds));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<short>(16000 * std::sin(2 * std::numbers::pi * frequency * i / rate));
        sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
        sf_close(file);
        return path;
    }

    // Zero crossings per second and peak of the left channel over `frames` rendered frames.
    std::pair<double, float> Measure(int frames)
    {
        std::vector<float> out(static_cast<std::size_t>(frames) * 2);
        audio->renderOffline(out);
        int crossings = 0;
        float peak = 0;
        for (int i = 1; i < frames; ++i) {
            crossings += (out[2 * i - 2] < 0) != (out[2 * i] < 0) ? 1 : 0;
            peak = std::max(peak, std::abs(out[2 * i]));
        }
        return {crossings / 2.0 / (frames / 48000.0), peak};
    }
};

TEST_F(Voices, OtherRatesPlayAtTheirOwnPitchAndLevel)
{
    const struct {
        int rate;
        double seconds;
        bool convertedAtLoad;
    } cases[] = {{44100, 0.5, true}, {48000, 0.5, false}, {22050, 6.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.seconds << " s");
        SampleSlot slot;
        slot.wave = LoadWave(WriteSine("sine.wav", c.rate, c.seconds, 1000));
        CreateVoice(slot, audio.get());
        ASSERT_NE(slot.voice, nullptr);
        const double playedFrames = slot.layers.at(0)->playLength;
        EXPECT_NEAR(playedFrames, c.convertedAtLoad ? 48000 * c.seconds : c.rate * c.seconds, 2);

        ASSERT_FALSE(SoundOnce(slot, std::nullopt));
        const auto [frequency, peak] = Measure(12000);
        EXPECT_NEAR(frequency, 1000, 10);
        EXPECT_NEAR(peak, 16000 / 32768.0, 0.02);
    }
}

// Start converts a sound once: the same file, unchanged, keeps its conversion (here its content is changed
// behind a restored time, so a fresh conversion would be heard); a file that changed is converted anew.
TEST_F(Voices, AConversionLastsWhileItsFileIsUnchanged)
{
    const std::string path = WriteSine("sine.wav", 44100, 0.5, 1000);
    const auto written = std::filesystem::last_write_time(path);
    const struct {
        double frequency;
        int secondsLater; // the file's time, from the first writing's
        double heard;
    } loads[] = {{1000, 0, 1000}, {2000, 0, 1000}, {2000, 1, 2000}};
    SampleSlot slot;
    for (const auto& load : loads) {
        SCOPED_TRACE(testing::Message() << load.frequency << " Hz written, " << load.secondsLater << " s later");
        WriteSine("sine.wav", 44100, 0.5, load.frequency);
        std::filesystem::last_write_time(path, written + std::chrono::seconds(load.secondsLater));
        slot.wave = LoadWave(path);
        CreateVoice(slot, audio.get());
        ASSERT_NE(slot.voice, nullptr);
        ASSERT_FALSE(SoundOnce(slot, std::nullopt));
        EXPECT_NEAR(Measure(12000).first, load.heard, 20);
        Measure(12000); // the rest of the sound
    }
}

// The step clock on a fake clock, into the offline mixer: every onset of a run lands on
// origin + round(n × framesPerStep), whatever the tempo and however late (within the lead) the clock wakes.
// Plays `steps` steps of a one-sample click through the real step clock and the offline mixer, with the
// checks waking up to 4 ms late, and returns where the clicks landed. With `blockFrames` the mixer runs
// as a device does: it renders whole blocks, two blocks ahead of what is heard; otherwise it renders
// exactly up to each check's moment.
struct GridTake {
    std::vector<std::int64_t> onsets;
    std::vector<float> levels; // of each onset
    std::uint64_t lateStarts = 0;
    std::uint64_t noteFailure = 0;
};

// The pattern's length and feel for a take: by default every step is step 0, straight and unaccented.
struct GridFeel {
    std::int32_t length = 1;
    double swing = 50;
    std::uint16_t accents = 0;
    float accentGain = 1.0f;
};

GridTake PlayGrid(int rate, std::int32_t stepsPerBeat, std::int32_t beatsPerMinute, int steps, int blockFrames = 0,
                  const GridFeel& feel = {})
{
    GridTake take;
    DrumEngine engine;
    g_engine = &engine;
    std::string reason;
    EXPECT_EQ(AudioEngine::Create(engine.audio, reason), kAudioOk) << reason;
    EXPECT_EQ(engine.audio->createOfflineMasteringVoice(engine.masterVoice, rate, 1), kAudioOk);
    engine.audio->setOfflineClockOrigin(0); // frame f sounds at f / rate seconds
    // It mixes two blocks ahead of what is heard, and the block under way whole: its latency covers both.
    const int latencyFrames = 2 * blockFrames;
    engine.audio->setOfflineLatency(TicksFromSeconds(static_cast<double>(latencyFrames + blockFrames) / rate));
    engine.play.edit([&](PlaySnapshot& play) {
        play.stepsPerBeat = stepsPerBeat;
        play.beatsPerMinute = beatsPerMinute;
        play.length = feel.length;
        play.swing = feel.swing;
        play.accents = feel.accents;
        play.accentGain = feel.accentGain;
    });

    SampleSlot& slot = *engine.slots[0];
    const WaveFormat format{.channels = 1, .sampleRate = static_cast<std::uint32_t>(rate), .blockAlign = 2};
    EXPECT_EQ(engine.audio->createSourceVoice(slot.voice, format), kAudioOk);
    slot.layers.resize(1);
    slot.layers[0] = std::make_unique<AudioBuffer>();
    slot.layers[0]->audioBytes = 8;
    slot.layers[0]->audioData.reset(new std::int16_t[4]{16384, 0, 0, 0});

    engine.play.edit([&](PlaySnapshot& play) { play.cells[0] = 0xFFFF; }); // track 1 on every step
    int fired = 0; // a check gives every step due by a lead ahead: at short steps, several
    const StepActions actions{
        .playNote =
            [&fired, steps](int track, std::int64_t frame, float gain, int layer) {
                if (fired <= steps)
                    PlayNote(track, frame, gain, audio::VoiceLane::Steps, layer);
            },
        .stepFired = [&fired](int, std::int64_t, const StepPlace&) { ++fired; },
    };
    const double framesPerStep = FramesPerStep(rate, stepsPerBeat, beatsPerMinute);
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(framesPerStep * (steps + 2)) + 2 * static_cast<std::size_t>(blockFrames));
    auto renderUpTo = [&](std::int64_t frame) {
        if (blockFrames > 0)
            frame = (frame + blockFrames) / blockFrames * blockFrames; // the block under way, whole
        const auto from = static_cast<std::int64_t>(output.size());
        if (frame <= from)
            return;
        output.resize(static_cast<std::size_t>(frame));
        engine.audio->renderOffline(std::span(output).subspan(static_cast<std::size_t>(from)));
    };
    auto frameAt = [&](Ticks moment) {
        return static_cast<std::int64_t>(static_cast<double>(moment) * rate / static_cast<double>(TickFrequency()));
    };

    StepGrid grid;
    Ticks now = TicksFromSeconds(0.0101);
    for (int check = 0; fired < steps; ++check) {
        if (check > 0) {
            // A clock that sleeps wakes up to 4 ms late; one whose step is already due checks again at once.
            const Ticks wake = *NextWake(engine, grid);
            now = wake > now ? wake + TicksFromSeconds(0.001) * (check * 7919 % 5) : now + TicksFromSeconds(0.00002);
        }
        renderUpTo(frameAt(now) + latencyFrames); // the output has mixed everything it will play by then
        const bool fires = CheckStep(engine, grid, now, actions);
        // Only a swung first step is not due at once: the clock sleeps for it.
        if (check > 0) {
            EXPECT_TRUE(fires) << "check " << check << ", at step " << fired;
        }
    }
    renderUpTo(static_cast<std::int64_t>(output.size() + 4 * blockFrames + framesPerStep)); // the last steps, heard

    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] > 0.25f) {
            take.onsets.push_back(static_cast<std::int64_t>(i));
            take.levels.push_back(output[i]);
        }
    }
    take.lateStarts = engine.audio->statistics().lateStarts;
    take.noteFailure = engine.noteFailure.load();
    slot.voice->destroyVoice();
    slot.voice = nullptr;
    g_engine = nullptr;
    return take;
}

TEST(GridPlayback, OnsetsLandOnTheExactFramesOfTheGrid)
{
    struct Case {
        int rate;
        std::int32_t stepsPerBeat;
        std::int32_t beatsPerMinute;
    } cases[] = {{48000, 8, 119}, {44100, 8, 119}, {44100, 4, 120}, {48000, 8, 133}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.stepsPerBeat << " x " << c.beatsPerMinute);
        constexpr int kSteps = 10000;
        const GridTake take = PlayGrid(c.rate, c.stepsPerBeat, c.beatsPerMinute, kSteps);
        const double framesPerStep = FramesPerStep(c.rate, c.stepsPerBeat, c.beatsPerMinute);
        ASSERT_EQ(take.onsets.size(), static_cast<std::size_t>(kSteps));
        const std::int64_t origin = take.onsets.front();
        EXPECT_EQ(origin, std::llround((0.0101 + 0.015) * c.rate)) << "the run starts one lead after its first check";
        for (int step = 0; step < kSteps; ++step)
            ASSERT_EQ(take.onsets[step], origin + std::llround(step * framesPerStep)) << "step " << step;
        EXPECT_EQ(take.lateStarts, 0u);
    }
}

// Swing moves the second step of each pair of the pattern's steps (an odd step) to
// round((k + swing / 50 - 1) × framesPerStep) after the origin (swing in percent), k counting the run's steps; the first
// step of a run is step 1, so the run's origin is where it would fall straight.
TEST(GridPlayback, SwungStepsLandOnTheirFormulasFrames)
{
    constexpr int kSteps = 1000;
    for (const int rate : {48000, 44100}) {
        for (const std::int32_t stepsPerBeat : {4, 2}) {
            for (const double swing : {50.0, 54.0, 60.0, 66.7, 75.0}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << stepsPerBeat << " steps a beat, swing " << swing);
                const GridTake take = PlayGrid(rate, stepsPerBeat, 120, kSteps, 0, {.length = 16, .swing = swing});
                const double framesPerStep = FramesPerStep(rate, stepsPerBeat, 120);
                ASSERT_EQ(take.onsets.size(), static_cast<std::size_t>(kSteps));
                const std::int64_t origin = std::llround((0.0101 + 0.015) * rate);
                for (int k = 0; k < kSteps; ++k) {
                    const int step = (k + 1) % 16;
                    const double shift = step % 2 != 0 ? swing / 50 - 1 : 0;
                    ASSERT_EQ(take.onsets[static_cast<std::size_t>(k)], origin + std::llround((k + shift) * framesPerStep))
                        << "run step " << k << ", pattern step " << step;
                }
                EXPECT_EQ(take.lateStarts, 0u);
            }
        }
    }
}

// An accent raises exactly the notes of its steps, by its gain.
TEST(GridPlayback, AccentsRaiseExactlyTheirSteps)
{
    constexpr std::uint16_t kAccents = (1u << 1) | (1u << 4) | (1u << 15);
    const float gain = std::pow(10.0f, 3.0f / 20); // +3 dB
    const GridTake take = PlayGrid(48000, 4, 120, 64, 0, {.length = 16, .accents = kAccents, .accentGain = gain});
    ASSERT_EQ(take.levels.size(), 64u);
    for (int k = 0; k < 64; ++k) {
        const int step = (k + 1) % 16;
        const bool accented = (kAccents >> step & 1u) != 0;
        EXPECT_FLOAT_EQ(take.levels[static_cast<std::size_t>(k)], accented ? 0.5f * gain : 0.5f) << "pattern step " << step;
    }
}

// Steps shorter than a device block fall several to a block, and each still lands on its own frame:
// live playback agrees with the export at any tempo down to 64 frames a step.
TEST(GridPlayback, EveryStepLengthLandsOnItsFrameInDeviceSizedBlocks)
{
    constexpr int kBlockFrames = 512;
    for (const std::int32_t beatsPerMinute : {5625, 3600, 1500, 720, 600, 400, 240, 119}) { // 64 to 3025.2 frames
        const double framesPerStep = FramesPerStep(48000, 8, beatsPerMinute);
        SCOPED_TRACE(testing::Message() << framesPerStep << " frames a step");
        constexpr int kSteps = 2000;
        const GridTake take = PlayGrid(48000, 8, beatsPerMinute, kSteps, kBlockFrames);
        ASSERT_EQ(take.onsets.size(), static_cast<std::size_t>(kSteps));
        for (int step = 0; step < kSteps; ++step)
            ASSERT_EQ(take.onsets[step], take.onsets.front() + std::llround(step * framesPerStep)) << "step " << step;
        EXPECT_EQ(take.lateStarts, 0u);
    }
}

// Steps a few frames long each land on their frame, every one cutting the last, however many wait a
// lead ahead of the mix; steps shorter than a frame sound one a frame. No note fails.
TEST(GridPlayback, StepsOfAFewFramesOrSeveralAFrameLandOnePerFrameAtMost)
{
    constexpr int kBlockFrames = 512;
    for (const std::int32_t beatsPerMinute : {100'000, 200'000, 10'000'000}) { // 3.6, 1.8 and 0.036 frames a step
        const double framesPerStep = FramesPerStep(48000, 8, beatsPerMinute);
        SCOPED_TRACE(testing::Message() << framesPerStep << " frames a step");
        constexpr int kSteps = 3000;
        const GridTake take = PlayGrid(48000, 8, beatsPerMinute, kSteps, kBlockFrames);
        ASSERT_EQ(take.onsets.size(), static_cast<std::size_t>(kSteps));
        for (int step = 0; step < kSteps; ++step) {
            ASSERT_EQ(take.onsets[step], take.onsets.front() + std::llround(std::max(step * framesPerStep, 1.0 * step)))
                << "step " << step;
        }
        EXPECT_EQ(take.lateStarts, 0u);
        EXPECT_EQ(take.noteFailure, 0u);
    }
}

} // namespace
