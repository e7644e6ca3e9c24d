// A JACK server of the test's own stops while the program plays through it, and started again at
// another rate: the program rejoins it, and its steps, its MIDI clock and its sounds follow the new
// rate, as a client of the tests' own records them on the new server.
#include "JackEngine.h"
#include "JackRecorder.h"

#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"
#include "app/StepClockThread.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A JACK server on the dummy driver that the test starts, stops and starts again, under a name of its
// own, which the program and the recorder join through JACK_DEFAULT_SERVER while the test runs. One
// name for every run: JACK keeps a table of eight servers, and reclaims the entry of one that did not
// end cleanly only when a server of the same name registers.
class OwnJackServer {
public:
    OwnJackServer() : name_("tamboro-rate")
    {
        if (const char* before = std::getenv("JACK_DEFAULT_SERVER"))
            before_ = before;
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    }
    ~OwnJackServer()
    {
        stop();
        if (before_)
            setenv("JACK_DEFAULT_SERVER", before_->c_str(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
    }

    bool start(int rate)
    {
        const std::string name = "--name=" + name_;
        const std::string rateArgument = std::to_string(rate);
        const char* argv[] = {"jackd", "--no-realtime", name.c_str(), "-d", "dummy", "-r", rateArgument.c_str(), "-p", "256", nullptr};
        if (posix_spawnp(&pid_, "jackd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = 0;
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (jacktest::JackServerRuns())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        if (kill(pid_, 0) == 0) { // still there after 5 s
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }

private:
    std::string name_;
    std::optional<std::string> before_;
    pid_t pid_ = 0;
};

bool HaveJackd()
{
    return std::system("command -v jackd >/dev/null 2>&1") == 0;
}

// Track 1's sound: 100 ms of a steady quarter of full scale at `rate`, so that where each hit begins
// and how long it lasts can be read off the recording.
constexpr double kSoundSeconds = 0.1;
constexpr float kLevel = 0.25f;

void GiveSteadySound(DrumEngine& engine, int rate)
{
    SampleSlot& slot = *engine.slots[0];
    const audio::WaveFormat format{.channels = 1, .sampleRate = static_cast<std::uint32_t>(rate), .blockAlign = 2};
    ASSERT_EQ(engine.audio->createSourceVoice(slot.voice, format), audio::kAudioOk);
    const auto frames = static_cast<std::size_t>(kSoundSeconds * rate);
    slot.layers.resize(1);
    slot.layers[0] = std::make_unique<audio::AudioBuffer>();
    slot.layers[0]->audioBytes = static_cast<std::uint32_t>(2 * frames);
    slot.layers[0]->audioData.reset(new std::int16_t[frames]);
    std::fill_n(slot.layers[0]->audioData.get(), frames, static_cast<std::int16_t>(kLevel * 32768));
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds longest)
{
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Where a hit of the steady sound begins and ends, in recorded frames: it crosses half its level.
struct Hit {
    std::int64_t begin = 0;
    std::int64_t frames = 0;
};

std::vector<Hit> HitsOf(const std::vector<float>& left, std::size_t recorded)
{
    std::vector<Hit> hits;
    const float half = kLevel / 2;
    for (std::size_t i = 1; i < recorded; ++i) {
        if (left[i] > half && left[i - 1] <= half)
            hits.push_back({.begin = static_cast<std::int64_t>(i)});
        else if (left[i] <= half && left[i - 1] > half && !hits.empty())
            hits.back().frames = static_cast<std::int64_t>(i) - hits.back().begin;
    }
    if (!hits.empty() && hits.back().frames == 0)
        hits.pop_back(); // cut off by the recording's end
    return hits;
}

// The frames in `frames` lie on origin + round(k × interval), within a frame, but for `disturbed` (a
// late cycle may move what it held by a cycle), and none is missing between the first and the last but
// for `lost`. The origin is the frame, among the first few, that puts the most on the grid.
void ExpectOnGrid(const std::vector<std::int64_t>& frames, double interval, const char* what, int disturbed, int lost)
{
    ASSERT_GE(frames.size(), 2u) << what;
    const auto offFrom = [&](std::int64_t origin) {
        std::vector<std::int64_t> off;
        for (const std::int64_t frame : frames) {
            const auto k = std::llround(static_cast<double>(frame - origin) / interval);
            if (std::llabs(frame - origin - std::llround(static_cast<double>(k) * interval)) > 1)
                off.push_back(frame);
        }
        return off;
    };
    std::int64_t origin = frames.front();
    for (std::size_t i = 1; i < std::min<std::size_t>(frames.size(), 5); ++i) {
        if (offFrom(frames[i]).size() < offFrom(origin).size())
            origin = frames[i];
    }
    const std::vector<std::int64_t> off = offFrom(origin);
    for (std::size_t i = 0; i < std::min<std::size_t>(off.size(), 5); ++i)
        std::printf("  a %s off the grid on frame %lld\n", what, static_cast<long long>(off[i]));
    EXPECT_LE(static_cast<int>(off.size()), disturbed) << what << "s off the grid of " << interval << " frames";
    const auto span = std::llround(static_cast<double>(frames.back() - frames.front()) / interval);
    EXPECT_LE(span + 1 - static_cast<std::int64_t>(frames.size()), lost) << what << "s lost";
}

} // namespace

TEST(JackRate, ARestartAtAnotherRateKeepsTheTempoTheClockAndTheSounds)
{
    if (!HaveJackd())
        GTEST_SKIP() << "no jackd";
    OwnJackServer server;
    ASSERT_TRUE(server.start(48000)) << "jackd did not start at 48000";
    DrumEngine engine;
    std::string reason;
    ASSERT_TRUE(jacktest::OpenJackEngine(engine, reason)) << reason;
    ASSERT_EQ(engine.audio->outputSampleRate(), 48000);
    GiveSteadySound(engine, 48000);
    engine.play.edit([&](PlaySnapshot& play) {
        play.stepsPerBeat = 4;
        play.beatsPerMinute = 120;
        play.length = 16;
        for (int step = 0; step < kStepsPerRow; ++step)
            CheckCell(play.cells, 1, step);
    });
    // The step clock plays from here to the end of the test, whichever way it ends.
    struct Playing {
        DrumEngine& engine;
        std::thread clock{[] { StepThread(nullptr); }};
        ~Playing()
        {
            engine.playing = false;
            engine.quit = true;
            engine.WakeClock();
            clock.join();
            jacktest::CloseJackEngine(engine);
        }
    } playing{engine};
    engine.stepPosition = 1;
    engine.runs.fetch_add(1);
    engine.playing = true;
    engine.WakeClock();
    std::this_thread::sleep_for(1s);

    server.stop();
    // The program closes its lost client before the test opens one: a client opened on a new server
    // makes libjack free every client of the old one that is still open.
    ASSERT_TRUE(WaitFor([&] { return engine.audio->outputLosses() > 0; }, 10s)) << "the program did not see the server go";
    (void)engine.audio->statistics(); // taken under the output's lock, after the lost output is closed
    ASSERT_TRUE(server.start(44100)) << "jackd did not start again at 44100";
    jacktest::JackRecorder recorder(6);
    // The recorder joins once the program's ports are back on the new server.
    const bool rejoined =
        WaitFor([&] { return recorder.open("tamboro:out_1", "tamboro:out_2", reason) || (recorder.close(), false); }, 10s);
    const bool recording = rejoined && recorder.listenToMidi("tamboro:midi_out");
    if (recording) {
        std::this_thread::sleep_for(1s); // the new output settles: it plays silence for a while
        recorder.start();
        std::this_thread::sleep_for(4s);
        recorder.stop();
    }
    recorder.close();
    ASSERT_TRUE(rejoined) << "the program did not come back on the new server: " << reason;
    ASSERT_TRUE(recording) << "the recorder could not listen to midi_out";

    // 120 BPM in sixteenths at 44100: a step every 5512.5 frames, a tick every 918.75.
    const double framesPerStep = 44100.0 * 60 / (120 * 4);
    const double framesPerTick = framesPerStep / 6;
    // A late cycle may lose or move what it held; a late wake-up of the clock may lose a step.
    const int disturbed = recorder.xruns();
    const int lost = 2 + disturbed;
    const std::vector<Hit> hits = HitsOf(recorder.left(), recorder.framesRecorded());
    std::printf("  %zu hits, %d late cycles\n", hits.size(), recorder.xruns());
    EXPECT_EQ(engine.audio->outputSampleRate(), 44100);
    ASSERT_GE(hits.size(), 25u);
    std::vector<std::int64_t> onsets;
    int wrongLengths = 0;
    for (const Hit& hit : hits) {
        onsets.push_back(hit.begin);
        // Made at 48000, played at 44100 as long as it was in time: 4410 frames, not 4800.
        if (std::llabs(hit.frames - std::llround(kSoundSeconds * 44100)) > 2 && ++wrongLengths <= 5)
            std::printf("  a hit of %lld frames on frame %lld\n", static_cast<long long>(hit.frames), static_cast<long long>(hit.begin));
    }
    EXPECT_LE(wrongLengths, disturbed) << "hits not 4410 frames long";
    ExpectOnGrid(onsets, framesPerStep, "step", disturbed, lost);

    std::vector<std::int64_t> ticks;
    std::vector<std::int64_t> notes;
    for (const jacktest::MidiHeard& message : recorder.midi()) {
        const auto frame = static_cast<std::int64_t>(message.frame - recorder.firstFrame());
        if (message.size == 1 && message.bytes[0] == 0xF8)
            ticks.push_back(frame);
        else if (message.size == 3 && message.bytes[0] == 0x99)
            notes.push_back(frame);
    }
    std::printf("  %zu clock ticks, %zu notes\n", ticks.size(), notes.size());
    ASSERT_GE(ticks.size(), 150u);
    ExpectOnGrid(ticks, framesPerTick, "clock tick", disturbed, 6 * lost);
    ExpectOnGrid(notes, framesPerStep, "note", disturbed, lost);
    // The clock follows the steps: every note sounds on a tick.
    int between = 0;
    for (const std::int64_t note : notes) {
        const auto k = std::llround(static_cast<double>(note - ticks.front()) / framesPerTick);
        between += std::llabs(note - ticks.front() - std::llround(static_cast<double>(k) * framesPerTick)) > 1 ? 1 : 0;
    }
    EXPECT_LE(between, 2 * disturbed) << "notes between the clock's ticks";
}
