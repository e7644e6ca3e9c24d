// The engine on the real output stacks, the native PulseAudio output and SDL2's, into a PulseAudio null
// sink, heard back through its monitor.
#include "ClickCapture.h"
#include "audio/AudioEngine.h"
#include "audio/PulseOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using namespace platform;
using namespace audio;
using namespace std::chrono_literals;

namespace {

constexpr int kCaptureRate = 48000;

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A 2 ms step at the output's rate, so the onset is its first frame.
AudioBuffer MakeClick(int sampleRate)
{
    AudioBuffer click;
    const int clickFrames = sampleRate / 500;
    click.audioData = std::make_unique<std::int16_t[]>(static_cast<std::size_t>(clickFrames));
    std::fill_n(click.audioData.get(), clickFrames, std::int16_t{ 16384 });
    click.audioBytes = static_cast<std::uint32_t>(clickFrames * 2);
    return click;
}

// The engine on the default device, with one mono voice at the output's rate.
struct DeviceEngine {
    std::unique_ptr<AudioEngine> engine;
    MasteringVoice* master = nullptr;
    SourceVoice* voice = nullptr;

    void Open(OutputKind kind)
    {
        std::string reason;
        ASSERT_EQ(AudioEngine::Create(engine, reason), kAudioOk) << reason;
        ASSERT_EQ(engine->createMasteringVoice(master, kind), kAudioOk) << engine->errorText();
    }

    void CreateVoice()
    {
        const auto rate = static_cast<std::uint32_t>(master->sampleRate());
        const WaveFormat format{ .channels = 1, .sampleRate = rate, .blockAlign = 2 };
        ASSERT_EQ(engine->createSourceVoice(voice, format), kAudioOk) << engine->errorText();
    }
};

// The engine on the default device of a reachable PulseAudio server through each output, with the
// sink's monitor recorded.
class RealDevice : public testing::TestWithParam<OutputKind> {
protected:
    std::optional<ScopedEnvironment> driver;
    clickcapture::MonitorRecorder recorder;
    DeviceEngine device;

    void SetUp() override
    {
        if (!clickcapture::PulseServerReachable())
            GTEST_SKIP() << "no PulseAudio server is reachable (pactl info fails); scripts/pulse-test-server starts one";
        driver.emplace("SDL_AUDIODRIVER", "pulseaudio");
        ASSERT_TRUE(recorder.start(kCaptureRate)) << "parec did not start";
        ASSERT_NO_FATAL_FAILURE(device.Open(GetParam()));
    }

    // The most an output may hold between a start and the speaker.
    Ticks LatencyLimit() const { return TicksFromSeconds(GetParam() == OutputKind::Pulse ? 0.045 : 0.025); }
};

TEST_P(RealDevice, ClickTrainKeepsItsSpacing)
{
    AudioEngine& engine = *device.engine;
    EXPECT_GE(device.master->channels(), 2);
    EXPECT_GT(engine.outputLatency(), 0);
    EXPECT_LE(engine.outputLatency(), LatencyLimit());
    const AudioBuffer click = MakeClick(device.master->sampleRate());
    ASSERT_NO_FATAL_FAILURE(device.CreateVoice());
    SourceVoice* voice = device.voice;

    // A null sink stalls a new client for about two seconds: wait until the output takes blocks steadily.
    const auto blocksBefore = engine.statistics().blocks;
    ASSERT_TRUE(clickcapture::WaitUntil([&] { return engine.statistics().blocks - blocksBefore >= 100; }, 10s))
        << "the output never ran";

    // As the step clock does: a grid of output frames, each click started its lead (15 ms) before its
    // frame is due.
    constexpr int kClicks = 16;
    const int framesPerStep = device.master->sampleRate() / 8; // 125 ms
    const std::int64_t origin = engine.frameForMoment(Now() + TicksFromSeconds(0.1));
    for (int i = 0; i < kClicks; ++i) {
        const std::int64_t frame = origin + static_cast<std::int64_t>(i) * framesPerStep;
        const Ticks wake = engine.momentForFrame(frame) - TicksFromSeconds(0.015);
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
        ASSERT_EQ(voice->submitSourceBufferAtFrame(click, frame), kAudioOk);
        ASSERT_EQ(voice->start(), kAudioOk);
    }
    (void)clickcapture::WaitForOnsets(recorder, kCaptureRate, kClicks, framesPerStep, 5s); // the count below tells
    const auto samples = recorder.stop();
    voice->destroyVoice();

    const auto onsets = clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 50);
    ASSERT_GE(onsets.size(), static_cast<std::size_t>(kClicks - 1)) << "clicks heard in " << samples.size() << " frames";
    // The sink plays the output's frames at its own rate, so a click on the grid is exactly a step from
    // the one before. A click the test woke too late for is lost, never heard late: two steps lie
    // between its neighbours. Allow one such late wake-up.
    // SDL hears nothing of the server's under-runs, so after one every later click is late by the silence
    // the server put in: a lengthened interval alone is the server's slip. A click out of place among its
    // neighbours still shortens the interval after it, and counts as the one event allowed.
    ASSERT_EQ(device.master->sampleRate(), kCaptureRate) << "the test sink runs at the capture's rate";
    std::string intervals;
    int lost = 0;
    int offGrid = 0;
    int shortened = 0;
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const long interval = onsets[i] - onsets[i - 1];
        intervals += std::to_string(interval) + " ";
        const long steps = std::max(1L, std::lround(static_cast<double>(interval) / framesPerStep));
        const long off = interval - steps * framesPerStep;
        lost += static_cast<int>(steps - 1);
        offGrid += off != 0;
        shortened += off < 0;
        EXPECT_NEAR(off, 0, kCaptureRate / 25) << "interval " << i << " lost or doubled a click";
    }
    const int displaced = GetParam() == OutputKind::Sdl ? shortened : (offGrid + 1) / 2;
    EXPECT_LE(lost + displaced, 1) << "intervals (frames): " << intervals;
}

// Closing the output while idle must stop its wake-ups, and reopening it must bring sound back.
TEST_P(RealDevice, SuspendedOutputRestsAndResumesWithSound)
{
    AudioEngine* engine = device.engine.get();
    auto blocksGrow = [&] {
        const auto before = engine->statistics().blocks;
        return clickcapture::WaitUntil([&] { return engine->statistics().blocks > before; }, 5s);
    };
    // A suspended output's silence can only be shown by waiting: 200 ms is about 40 of its blocks.
    auto blocksIn200ms = [&] {
        const auto before = engine->statistics().blocks;
        std::this_thread::sleep_for(200ms);
        return engine->statistics().blocks - before;
    };
    EXPECT_TRUE(blocksGrow());

    engine->suspendOutput([] { return false; });
    EXPECT_TRUE(blocksGrow()) << "an output that is still needed stays open";
    engine->suspendOutput([] { return true; });
    EXPECT_EQ(blocksIn200ms(), 0u) << "a suspended output does not call back";

    ASSERT_EQ(engine->resumeOutput(), kAudioOk) << engine->errorText();
    EXPECT_TRUE(blocksGrow());
    const AudioBuffer click = MakeClick(device.master->sampleRate());
    ASSERT_NO_FATAL_FAILURE(device.CreateVoice());
    SourceVoice* voice = device.voice;
    ASSERT_EQ(voice->submitSourceBuffer(click), kAudioOk);
    ASSERT_EQ(voice->start(), kAudioOk);
    (void)clickcapture::WaitForOnsets(recorder, kCaptureRate, 1, kCaptureRate / 8, 5s); // the count below tells
    const auto samples = recorder.stop();
    voice->destroyVoice();
    EXPECT_EQ(clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 50).size(), 1u) << "the click after resuming";
}

INSTANTIATE_TEST_SUITE_P(AudioDevice, RealDevice, testing::Values(OutputKind::Pulse, OutputKind::Sdl),
                         [](const auto& info) { return info.param == OutputKind::Pulse ? "Pulse" : "Sdl"; });

// The native output's mishaps, made on purpose while a click train plays on a grid of output frames: a
// run of refused writes long enough for the server to run dry (an under-run, and the queue it then
// grows to), and a stream that stops answering the server altogether. Each time the sound comes back by
// itself, clicks inside the gap are lost, never moved, and every later click lies on the grid: exactly
// within one stream, and within what a new stream's first requests tell of its timing (5 ms) across one
// opened anew.
TEST(PulseOutputMishap, SoundComesBackOnItsGrid)
{
    if (!clickcapture::PulseServerReachable())
        GTEST_SKIP() << "no PulseAudio server is reachable (pactl info fails); scripts/pulse-test-server starts one";
    using Fault = audio::PulseOutput::Fault;
    const struct {
        Fault fault;
        int count;
        const char* what;
        long slack; // frames a later click may lie off the first one's grid
    } cases[] = {{Fault::BeginWriteFails, 20, "refused writes", 0}, {Fault::Deaf, 0, "a stream that answers nothing", 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clickcapture::MonitorRecorder recorder;
        ASSERT_TRUE(recorder.start(kCaptureRate)) << "parec did not start";
        DeviceEngine device;
        ASSERT_NO_FATAL_FAILURE(device.Open(OutputKind::Pulse));
        ASSERT_NO_FATAL_FAILURE(device.CreateVoice());
        ASSERT_EQ(device.master->sampleRate(), kCaptureRate) << "the test sink runs at the capture's rate";
        AudioEngine& engine = *device.engine;
        const auto blocksBefore = engine.statistics().blocks;
        ASSERT_TRUE(clickcapture::WaitUntil([&] { return engine.statistics().blocks - blocksBefore >= 100; }, 10s))
            << "the output never ran";

        constexpr int kClicks = 40;
        constexpr int kFaultAt = 8;
        constexpr int kHeardAtTheEnd = 12; // the last clicks, well after any recovery
        const int framesPerStep = kCaptureRate / 8;
        const AudioBuffer click = MakeClick(kCaptureRate);
        const std::int64_t origin = engine.frameForMoment(Now() + TicksFromSeconds(0.1));
        for (int i = 0; i < kClicks; ++i) {
            if (i == kFaultAt)
                audio::PulseOutput::InjectFault(c.fault, c.count);
            const std::int64_t frame = origin + static_cast<std::int64_t>(i) * framesPerStep;
            const Ticks wake = engine.momentForFrame(frame) - TicksFromSeconds(0.015);
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
            ASSERT_EQ(device.voice->submitSourceBufferAtFrame(click, frame), kAudioOk);
            ASSERT_EQ(device.voice->start(), kAudioOk);
        }
        (void)clickcapture::WaitForOnsets(recorder, kCaptureRate, kClicks, framesPerStep, 5s); // the counts below tell
        const auto samples = recorder.stop();
        if (c.fault == Fault::BeginWriteFails)
            EXPECT_GE(engine.statistics().gaps, 1u) << "the server ran dry";
        else
            EXPECT_GE(engine.outputLosses(), 1u) << "the silent stream was given up for a new one";
        device.voice->destroyVoice();

        const auto onsets = clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 50);
        ASSERT_GE(onsets.size(), static_cast<std::size_t>(kHeardAtTheEnd));
        // Each click by its place on the grid of the first one heard. The clicks after the gap share one
        // grid (the last click's); one late wake-up may move one click.
        auto offset = [&](long onset) {
            return onset - onsets.front() - std::lround(static_cast<double>(onset - onsets.front()) / framesPerStep) * framesPerStep;
        };
        const long later = offset(onsets.back());
        EXPECT_LE(std::abs(later), c.slack) << "the grid after the gap, against the first click's (frames)";
        std::string offGrid;
        int moved = 0;
        int heardAtTheEnd = 0;
        for (const long onset : onsets) {
            const long step = std::lround(static_cast<double>(onset - onsets.front()) / framesPerStep);
            if (offset(onset) != 0 && offset(onset) != later) {
                ++moved;
                offGrid += std::to_string(step) + ": " + std::to_string(offset(onset)) + " ";
            }
            if (step >= kClicks - kHeardAtTheEnd)
                ++heardAtTheEnd;
        }
        EXPECT_LE(moved, 1) << "clicks off both grids (step: frames): " << offGrid;
        EXPECT_EQ(heardAtTheEnd, kHeardAtTheEnd) << "the sound came back by itself; " << onsets.size() << " clicks heard";
    }
    audio::PulseOutput::InjectFault(audio::PulseOutput::Fault::None);
}

// A program whose stderr nobody reads (a pipe left full by whoever started it) plays on through its
// mishaps: saying them may hold up a thread that may wait, never the one that feeds the server.
TEST(PulseOutputMishap, AFullStderrHoldsUpNoSound)
{
    if (!clickcapture::PulseServerReachable())
        GTEST_SKIP() << "no PulseAudio server is reachable (pactl info fails); scripts/pulse-test-server starts one";
    DeviceEngine device;
    ASSERT_NO_FATAL_FAILURE(device.Open(OutputKind::Pulse));
    AudioEngine& engine = *device.engine;
    const auto opened = engine.statistics().blocks;
    ASSERT_TRUE(clickcapture::WaitUntil([&] { return engine.statistics().blocks - opened >= 100; }, 10s))
        << "the output never ran";

    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (write(pipeEnds[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(pipeEnds[1], F_SETFL, 0); // from here a write to it waits for a reader that never comes
    std::fflush(stderr);
    const int savedStderr = dup(2);
    dup2(pipeEnds[1], 2);

    // Refused writes: a request left unwritten and an under-run, each said once.
    audio::PulseOutput::InjectFault(audio::PulseOutput::Fault::BeginWriteFails, 20);
    const auto before = engine.statistics().blocks;
    const bool playedOn = clickcapture::WaitUntil([&] { return engine.statistics().blocks - before >= 300; }, 10s);
    const auto gaps = engine.statistics().gaps;

    dup2(savedStderr, 2);
    close(savedStderr);
    close(pipeEnds[1]);
    // Whoever still writes into the pipe is let go.
    char drain[4096];
    for (int quiet = 0; quiet < 50;) {
        if (read(pipeEnds[0], drain, sizeof drain) > 0)
            quiet = 0;
        else
            ++quiet, std::this_thread::sleep_for(10ms);
    }
    close(pipeEnds[0]);
    audio::PulseOutput::InjectFault(audio::PulseOutput::Fault::None);
    EXPECT_GE(gaps, 1u) << "the refused writes made no under-run";
    EXPECT_TRUE(playedOn) << "the output stopped while a line waited for stderr";
}

// Without a server, each output says why in its own words, and the automatic choice falls back to SDL's.
// What a command prints, its last newline taken off; nothing when it fails.
std::optional<std::string> Output(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string text;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        text += chunk;
    if (pclose(pipe) != 0)
        return std::nullopt;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// The default sink becomes one at 44.1 kHz while the output rests: the stream opened when it resumes
// runs at the new sink's rate, and a sound made at 48 kHz keeps its length in time, 4410 frames a tenth.
TEST(PulseOutputRate, ANewStreamFollowsItsSinksRate)
{
    if (!clickcapture::PulseServerReachable())
        GTEST_SKIP() << "no PulseAudio server is reachable (pactl info fails); scripts/pulse-test-server starts one";
    const std::optional<std::string> before = Output("pactl get-default-sink");
    ASSERT_TRUE(before) << "pactl cannot tell the default sink";
    const std::optional<std::string> module =
        Output("pactl load-module module-null-sink sink_name=tamboro_rate_test rate=44100");
    ASSERT_TRUE(module) << "pactl cannot load a null sink at 44100";
    struct Restore {
        std::string sink, module;
        ~Restore()
        {
            (void)std::system(("pactl set-default-sink " + sink).c_str());
            (void)std::system(("pactl unload-module " + module).c_str());
        }
    } restore{*before, *module};

    DeviceEngine device;
    ASSERT_NO_FATAL_FAILURE(device.Open(OutputKind::Pulse));
    AudioEngine& engine = *device.engine;
    ASSERT_EQ(engine.outputSampleRate(), kCaptureRate);
    ASSERT_NO_FATAL_FAILURE(device.CreateVoice());
    const AudioBuffer sound = [] {
        AudioBuffer made;
        made.audioBytes = 2 * kCaptureRate / 10;
        made.audioData = std::make_unique<std::int16_t[]>(kCaptureRate / 10);
        std::fill_n(made.audioData.get(), kCaptureRate / 10, std::int16_t{8192}); // a quarter of full scale
        return made;
    }();

    engine.suspendOutput([] { return true; });
    ASSERT_EQ(std::system("pactl set-default-sink tamboro_rate_test"), 0);
    ASSERT_EQ(engine.resumeOutput(), kAudioOk) << engine.errorText();
    EXPECT_EQ(engine.outputSampleRate(), 44100) << "the stream kept the rate of the sink before";
    clickcapture::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.start(44100)) << "parec did not start";
    // A null sink stalls a new client for about two seconds: wait until the output takes blocks steadily.
    const auto blocksBefore = engine.statistics().blocks;
    ASSERT_TRUE(clickcapture::WaitUntil([&] { return engine.statistics().blocks - blocksBefore >= 100; }, 10s))
        << "the output never ran";
    ASSERT_EQ(device.voice->submitSourceBufferAtFrame(sound, engine.frameForMoment(Now() + TicksFromSeconds(0.1))), kAudioOk);
    ASSERT_EQ(device.voice->start(), kAudioOk);
    (void)clickcapture::WaitForOnsets(recorder, 44100, 1, 44100 / 5, 5s); // the count below tells
    const auto samples = recorder.stop();
    device.voice->destroyVoice();
    const auto heard = std::count_if(samples.begin(), samples.end(), [](float sample) { return sample > 0.125f; });
    EXPECT_NEAR(static_cast<double>(heard), 4410, 2) << "frames of the sound heard on the new sink";
}

TEST(AudioDevice, NoServerFailsTheMasteringVoiceWithTheOutputsReason)
{
    ScopedEnvironment driver("SDL_AUDIODRIVER", "pulseaudio");
    ScopedEnvironment server("PULSE_SERVER", "unix:/nonexistent/tamboro-no-server");
    const struct {
        OutputKind kind;
        const char* named; // in the reason
    } cases[] = {{OutputKind::Pulse, "pulse: "}, {OutputKind::Sdl, "pulseaudio"}, {OutputKind::Automatic, "pulseaudio"}};
    for (const auto& c : cases) {
        std::unique_ptr<AudioEngine> engine;
        std::string reason;
        ASSERT_EQ(AudioEngine::Create(engine, reason), kAudioOk) << reason;
        MasteringVoice* master = nullptr;
        const AudioResult result = engine->createMasteringVoice(master, c.kind);
        EXPECT_TRUE(Failed(result)) << result;
        std::string text = engine->errorText();
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
    }
}

} // namespace
