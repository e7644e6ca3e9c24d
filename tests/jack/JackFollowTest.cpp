// Following other programs through a real JACK server (scripts/test starts one on the dummy driver),
// with the program's own follower thread: a client of the tests' own plays notes and a MIDI clock into
// midi_in, or rolls the transport as its timebase master, and the recorder hears where the sounds land.
#include "JackEngine.h"
#include "JackRecorder.h"
#include "JackSender.h"

#include "sequencer/DrumEngine.h"
#include "app/FollowThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace {

using jacktest::JackSender;
using jacktest::kJackPeriod;
using jacktest::TempoMap;

constexpr float kOnsetLevel = 0.05f; // a velocity-64 click is 0.16

struct Heard {
    std::int64_t frame = 0; // JACK's
    float level = 0;
};

struct FollowTake {
    std::vector<Heard> onsets;
    std::int64_t recordedUpTo = 0;    // the JACK frame after the last one recorded
    int xruns = 0;                    // cycles the server ran late
    std::uint32_t senderFirst = 0;    // the JACK frame of the sender's first cycle
    bool rolled = false;
    std::uint32_t rollJackFrame = 0;
    std::uint32_t rollTransportFrame = 0;
    bool halted = false;
    std::uint32_t haltJackFrame = 0;
    bool playingAtEnd = false;
    std::vector<jacktest::MidiHeard> midiOut;     // on JACK's frames
    std::vector<JackSender::Motion> motions;      // the transport's
    std::vector<float> left;     // what was recorded, from the JACK frame `leftFirst`
    std::int64_t leftFirst = 0;
};

// Runs the follower for `seconds` while the sender plays `messages` (as master of `map` when given)
// and `drive`, meanwhile, moves the transport; track 1 (note 36) sounds on every step, track 2 is note 38,
// and `settings` change what plays. A follower thread that does not end when told to has run away: the
// test program ends, failed.
FollowTake Follow(SyncSource sync, std::vector<JackSender::Message> messages, const TempoMap* map, double seconds,
                  const std::function<void(JackSender&)>& drive = {},
                  const std::function<void(PlaySnapshot&)>& settings = {})
{
    FollowTake take;
    DrumEngine engine;
    std::string reason;
    if (!jacktest::OpenJackEngine(engine, reason)) {
        ADD_FAILURE() << reason;
        g_engine = nullptr;
        return take;
    }
    engine.sync = sync;
    jacktest::GiveClick(engine, 1);
    jacktest::GiveClick(engine, 2);
    for (int step = 0; step < kStepsPerRow; ++step)
        engine.play.edit([&](PlaySnapshot& play) { CheckCell(play.cells, 1, step); });
    if (settings)
        engine.play.edit(settings);
    jacktest::JackRecorder recorder(seconds + 2);
    JackSender sender;
    if (!recorder.open("tamboro:out_1", "tamboro:out_2", reason) || !recorder.listenToMidi("tamboro:midi_out") ||
        !sender.open(std::move(messages), "tamboro:midi_in", map, reason)) {
        ADD_FAILURE() << reason;
        jacktest::CloseJackEngine(engine);
        return take;
    }
    std::atomic<bool> followerEnded = false;
    std::thread follower([&followerEnded] {
        FollowIncoming(nullptr);
        followerEnded = true;
    });
    recorder.start();
    // The recorder runs before anything is sent.
    const auto recordingBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!recorder.started() && std::chrono::steady_clock::now() < recordingBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(recorder.started()) << "the recorder ran no cycle";
    sender.start();
    std::thread driver([&] {
        if (drive)
            drive(sender);
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    driver.join();
    take.playingAtEnd = engine.playing.load();
    engine.quit = true;
    engine.audio->wakeIncomingWaiter();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!followerEnded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!followerEnded) {
        ADD_FAILURE() << "the follower's thread did not end within 10 s of being told to: it runs away";
        std::fflush(stdout);
        std::_Exit(1);
    }
    follower.join();
    recorder.stop();
    sender.halt();

    take.xruns = recorder.xruns();
    take.recordedUpTo = static_cast<std::int64_t>(recorder.firstFrame() + recorder.framesRecorded());
    for (std::size_t i = 1; i < recorder.framesRecorded(); ++i) {
        const auto frame = static_cast<std::int64_t>(recorder.firstFrame() + i);
        if (recorder.left()[i] > kOnsetLevel && recorder.left()[i - 1] <= kOnsetLevel)
            take.onsets.push_back({frame, recorder.left()[i]});
    }
    take.left.assign(recorder.left().begin(), recorder.left().begin() + static_cast<std::ptrdiff_t>(recorder.framesRecorded()));
    take.leftFirst = recorder.firstFrame();
    take.senderFirst = sender.firstFrame();
    take.rolled = sender.rolled();
    take.rollJackFrame = sender.rollJackFrame();
    take.rollTransportFrame = sender.rollTransportFrame();
    take.midiOut = recorder.midi();
    take.motions = sender.motions();
    take.halted = sender.halted();
    take.haltJackFrame = sender.haltJackFrame();
    sender.close();
    recorder.close();
    jacktest::CloseJackEngine(engine);
    return take;
}

// A cycle the server ran late (an xrun) may lose what it held or move it by a cycle; never more. The
// follower's thread waking late may lose what it was to place a cycle ahead, never move it: allow one.
constexpr int kDisturbedPerLateCycle = 1;
constexpr int kLateWakeUps = 1;

JackSender::Message Midi(std::int64_t after, std::initializer_list<std::uint8_t> bytes)
{
    JackSender::Message message{.after = after, .size = static_cast<std::uint8_t>(bytes.size())};
    std::copy(bytes.begin(), bytes.end(), message.bytes.begin());
    return message;
}

const Heard* OnsetOn(const FollowTake& take, std::int64_t frame)
{
    for (const Heard& onset : take.onsets) {
        if (onset.frame == frame)
            return &onset;
    }
    return nullptr;
}

// The frame of the onset nearest `frame`, to tell how far a missing one moved.
std::int64_t NearestOnset(const FollowTake& take, std::int64_t frame)
{
    std::int64_t nearest = INT64_MIN / 2;
    for (const Heard& onset : take.onsets) {
        if (std::llabs(onset.frame - frame) < std::llabs(nearest - frame))
            nearest = onset.frame;
    }
    return nearest;
}

TEST(JackFollow, ANoteOnMidiInIsHeardACycleAfterItArrivesAtItsVelocity)
{
    if (!jacktest::JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    // Uneven frames, any channel, two tracks, two velocities; every note well apart.
    std::vector<JackSender::Message> notes;
    for (int i = 0; i < 20; ++i) {
        const std::int64_t after = 4800 + i * 4801 + (i * 37) % 256;
        notes.push_back(i % 2 == 0 ? Midi(after, {0x99, 36, 127}) : Midi(after, {static_cast<std::uint8_t>(0x90 | i % 16), 38, 64}));
    }
    const FollowTake take = Follow(SyncSource::Own, notes, nullptr, 2.5);
    int missing = 0;
    std::size_t heard = 0;
    for (const JackSender::Message& note : notes) {
        const std::int64_t arrived = take.senderFirst + note.after;
        const Heard* onset = OnsetOn(take, arrived + kJackPeriod);
        if (onset == nullptr) {
            std::printf("  the note that arrived on frame %lld is not heard a cycle later (the nearest onset %+lld)\n",
                        static_cast<long long>(arrived), static_cast<long long>(NearestOnset(take, arrived + kJackPeriod) - arrived - kJackPeriod));
            ++missing;
            continue;
        }
        ++heard;
        const float expected = 0.25f * static_cast<float>(note.bytes[2]) / 100.0f;
        EXPECT_NEAR(onset->level, expected, 0.002f) << "velocity " << int(note.bytes[2]);
    }
    EXPECT_LE(missing, kDisturbedPerLateCycle * take.xruns + kLateWakeUps) << "notes not heard a cycle after they arrived";
    EXPECT_LE(take.onsets.size() - heard, static_cast<std::size_t>(kDisturbedPerLateCycle * take.xruns)) << "a sound without a note";
}

TEST(JackFollow, AMalformedMessageOnMidiInPlaysNothingWhereAWholeNoteBesideItPlays)
{
    if (!jacktest::JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    struct Case {
        const char* name;
        std::initializer_list<std::uint8_t> bytes;
        bool plays;
    };
    const Case cases[] = {
        {"a whole note-on", {0x99, 36, 100}, true},
        {"velocity byte 0xFF", {0x99, 36, 0xFF}, false},
        {"velocity byte 0x80", {0x99, 36, 0x80}, false},
        {"note byte 0xA4", {0x99, 0xA4, 100}, false},
        {"a whole note-on on channel 1", {0x90, 36, 64}, true},
        {"no velocity", {0x99, 36}, false},
        {"status alone", {0x99}, false},
        {"a byte too many", {0x99, 36, 100, 0}, false},
        {"running status", {36, 100}, false},
        {"a status byte as velocity", {0x99, 36, 0xF8}, false},
        {"program change as long as a note", {0xC9, 36, 100}, false},
        {"a whole note-on again", {0x99, 36, 127}, true},
    };
    std::vector<JackSender::Message> messages;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        messages.push_back(Midi(4800 + static_cast<std::int64_t>(i) * 4801, cases[i].bytes));
    const FollowTake take = Follow(SyncSource::Own, messages, nullptr, 2.0);
    int wrong = 0;
    std::size_t played = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::int64_t heardOn = take.senderFirst + messages[i].after + kJackPeriod;
        const bool heard = std::llabs(NearestOnset(take, heardOn) - heardOn) < 2400;
        played += heard ? 1 : 0;
        if (heard != cases[i].plays) {
            std::printf("  %s: %s\n", cases[i].name, heard ? "played" : "did not play");
            ++wrong;
        }
    }
    EXPECT_LE(wrong, kDisturbedPerLateCycle * take.xruns + kLateWakeUps) << "malformed messages played, or whole ones did not";
    EXPECT_EQ(take.onsets.size(), played) << "a sound away from every message";
    EXPECT_GE(played, 2u);
}

// Pads of one choke group struck on the same frame both sound, their clicks adding up; one frame apart,
// each sounds on its own frame.
TEST(JackFollow, PadsOfOneChokeGroupStruckTogetherAllSound)
{
    if (!jacktest::JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    std::vector<JackSender::Message> notes;
    std::vector<std::pair<std::int64_t, int>> pairs; // the first pad's frame, and the frames to the second
    for (int i = 0; i < 12; ++i) {
        const std::int64_t after = 4800 + i * 4801 + (i * 37) % 256;
        pairs.emplace_back(after, i % 2);
        notes.push_back(Midi(after, {0x99, 36, 100}));
        notes.push_back(Midi(after + i % 2, {0x99, 38, 100}));
    }
    const FollowTake take = Follow(SyncSource::Own, notes, nullptr, 2.0, {}, [](PlaySnapshot& play) {
        play.chokeGroups[0] = play.chokeGroups[1] = 1;
    });
    auto levelOn = [&](std::int64_t frame) {
        const std::int64_t at = frame - take.leftFirst;
        return at >= 0 && at < static_cast<std::int64_t>(take.left.size()) ? take.left[static_cast<std::size_t>(at)] : -1.0f;
    };
    constexpr float kClick = 0.25f; // a full click at velocity 100
    int disturbed = 0;
    for (const auto& [after, apart] : pairs) {
        const std::int64_t first = take.senderFirst + after + kJackPeriod;
        const bool right = apart == 0 ? std::abs(levelOn(first) - 2 * kClick) < 0.002f
                                      : std::abs(levelOn(first) - kClick) < 0.002f && std::abs(levelOn(first + 1) - kClick) < 0.002f;
        if (!right) {
            std::printf("  the pads %lld frame(s) apart on frame %lld: %.4f, then %.4f\n", static_cast<long long>(apart),
                        static_cast<long long>(first), levelOn(first), levelOn(first + 1));
            ++disturbed;
        }
    }
    EXPECT_LE(disturbed, kDisturbedPerLateCycle * take.xruns + kLateWakeUps) << "pads struck together not all heard";
}

TEST(JackFollow, AnIncomingClockAt97BpmPutsTheStepsOnItsTicksAndStartsAndStops)
{
    if (!jacktest::JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    const double framesPerTick = 60.0 * 48000 / (97 * 24);
    std::vector<JackSender::Message> clock{Midi(2000, {0xFA})};
    std::vector<std::int64_t> ticks;
    for (int tick = 0; tick < 24 * 6; ++tick) {
        ticks.push_back(2500 + std::llround(tick * framesPerTick));
        clock.push_back(Midi(ticks.back(), {0xF8}));
    }
    const std::int64_t stopAfter = ticks.back() + std::llround(framesPerTick / 2);
    clock.push_back(Midi(stopAfter, {0xFC}));
    for (int tick = 0; tick < 48; ++tick) // the clock runs on, stopped: nothing plays
        clock.push_back(Midi(stopAfter + std::llround((tick + 0.5) * framesPerTick), {0xF8}));

    const FollowTake take = Follow(SyncSource::Midi, clock, nullptr, 5.5);
    int missing = 0;
    std::size_t onTicks = 0;
    for (std::size_t tick = 0; tick < ticks.size(); tick += 6) { // a sixteenth: six ticks
        const std::int64_t expected = take.senderFirst + ticks[tick] + kJackPeriod;
        if (OnsetOn(take, expected) != nullptr) {
            ++onTicks;
        } else {
            std::printf("  no step on tick %zu (frame %lld; the nearest onset %+lld)\n", tick, static_cast<long long>(expected),
                        static_cast<long long>(NearestOnset(take, expected) - expected));
            ++missing;
        }
    }
    EXPECT_LE(missing, kDisturbedPerLateCycle * take.xruns + kLateWakeUps) << "steps not on the clock's ticks";
    EXPECT_LE(take.onsets.size() - onTicks, static_cast<std::size_t>(kDisturbedPerLateCycle * take.xruns))
        << "a step off the clock's ticks, or after its Stop";
    EXPECT_FALSE(take.playingAtEnd) << "Stop (0xFC) did not stop the pattern";

    // Each MIDI note ends half a step (three ticks) after it began, on its frame.
    std::vector<std::int64_t> ons;
    std::vector<std::int64_t> offs;
    for (const jacktest::MidiHeard& message : take.midiOut) {
        if (message.size == 3 && (message.bytes[0] == 0x99 || message.bytes[0] == 0x89) && message.bytes[1] == 36)
            (message.bytes[0] == 0x99 ? ons : offs).push_back(message.frame);
    }
    ASSERT_EQ(ons.size(), offs.size()) << "a note left held";
    ASSERT_FALSE(ons.empty());
    int endsOff = 0;
    for (std::size_t i = 0; i < ons.size(); ++i)
        endsOff += std::llabs(offs[i] - ons[i] - std::llround(3 * framesPerTick)) > 2 ? 1 : 0;
    EXPECT_LE(endsOff, kDisturbedPerLateCycle * take.xruns + kLateWakeUps) << "notes not ended half a step on";
}

// Where the transport stops, the note still held ends at once, however far off its own end is, and the
// next run's notes go out when they are played.
TEST(JackFollow, ATransportStopAtOneBeatAMinuteEndsTheHeldNoteAtOnceAndHoldsBackNoLaterRun)
{
    if (!jacktest::JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    const auto rollFromTheTop = [](JackSender& sender) {
        EXPECT_TRUE(sender.locateAndWait(0));
        sender.roll();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        sender.halt();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    // No master: the transport plays the own tempo, 1 beat a minute at 1/4, a note held for 30 s.
    const FollowTake take = Follow(SyncSource::Jack, {}, nullptr, 0.1, [&](JackSender& sender) {
        rollFromTheTop(sender);
        rollFromTheTop(sender);
    }, [](PlaySnapshot& play) {
        play.beatsPerMinute = 1;
        play.stepsPerBeat = 1;
    });
    ASSERT_EQ(take.motions.size(), 4u) << "the transport did not roll and stop twice";
    // A reply takes a cycle or two; a late wake-up of the follower may add a little more.
    constexpr std::int64_t kSoon = 12000;
    const auto firstOn = [&](std::uint8_t status, std::int64_t from) -> std::optional<std::int64_t> {
        for (const jacktest::MidiHeard& message : take.midiOut) {
            if (message.size == 3 && message.bytes[0] == status && message.bytes[1] == 36 && message.frame >= from)
                return message.frame;
        }
        return std::nullopt;
    };
    for (int run = 0; run < 2; ++run) {
        const std::int64_t rolled = take.motions[2 * run].jackFrame;
        const std::int64_t halted = take.motions[2 * run + 1].jackFrame;
        const std::optional<std::int64_t> on = firstOn(0x99, rolled);
        ASSERT_TRUE(on.has_value()) << "run " << run + 1 << " sent no note";
        EXPECT_LT(*on - rolled, kSoon) << "run " << run + 1 << "'s note was held back";
        const std::optional<std::int64_t> off = firstOn(0x89, *on);
        ASSERT_TRUE(off.has_value()) << "the stop of run " << run + 1 << " left its note held";
        std::printf("  run %d: the note-off %lld frames after the stop\n", run + 1, static_cast<long long>(*off - halted));
        EXPECT_GE(*off, halted);
        EXPECT_LT(*off - halted, kSoon) << "the stop of run " << run + 1 << " did not end its note at once";
    }
}

TEST(JackFollow, TheTransportFromBar3PlaysOnTheMastersFramesAndFollowsItsTempo)
{
    if (!jacktest::JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    const TempoMap map{.tempo = 120, .newTempo = 90, .changeBeat = 14}; // from bar 4, beat 3
    const auto bar3 = static_cast<std::int64_t>(map.frameOfBeat(8));
    const FollowTake take = Follow(SyncSource::Jack, {}, &map, 6.0, [bar3](JackSender& sender) {
        EXPECT_TRUE(sender.locateAndWait(bar3));
        sender.roll();
    });
    ASSERT_TRUE(take.rolled);
    ASSERT_EQ(take.rollTransportFrame, bar3) << "the transport did not roll from bar 3";
    ASSERT_FALSE(take.onsets.empty());
    if (take.xruns == 0) {
        EXPECT_EQ(take.onsets.front().frame, take.rollJackFrame) << "the first step is not on bar 3, beat 1";
    }
    // Step s (a sixteenth) is on the master's frame for beat s / 4; after the tempo change, from the
    // next beat on, to within the master's tick (1920 a beat), as it tells its bars and beats.
    const double tickFrames = 60.0 * 48000 / map.newTempo / 1920;
    int judged = 0, missing = 0;
    for (int step = 32;; ++step) {
        const double beat = step / 4.0;
        const double expected = static_cast<double>(take.rollJackFrame) + map.frameOfBeat(beat) - static_cast<double>(bar3);
        if (expected >= static_cast<double>(take.recordedUpTo - kJackPeriod))
            break;
        if (beat >= map.changeBeat && beat < map.changeBeat + 1)
            continue;
        const double allowed = beat < map.changeBeat ? 0.5 : tickFrames + 1;
        const bool heard = std::any_of(take.onsets.begin(), take.onsets.end(), [&](const Heard& onset) {
            return std::abs(static_cast<double>(onset.frame) - expected) <= allowed;
        });
        ++judged;
        if (!heard && ++missing <= 5) {
            const auto nearest = std::min_element(take.onsets.begin(), take.onsets.end(), [&](const Heard& a, const Heard& b) {
                return std::abs(static_cast<double>(a.frame) - expected) < std::abs(static_cast<double>(b.frame) - expected);
            });
            std::printf("  step %d is not on the master's frame %.1f; the nearest onset is %+.1f from it\n", step, expected,
                        static_cast<double>(nearest->frame) - expected);
        }
    }
    EXPECT_GE(judged, 30);
    EXPECT_LE(missing, kDisturbedPerLateCycle * take.xruns) << "steps off the master's frames";
}

// A master that tells an absurd tempo (the one its bars run at, or one it only says) for two seconds,
// then stops the transport and goes: the pattern plays no more than a step a frame meanwhile, and stops
// with the transport; the follower's thread keeps up with every cycle, and ends when told to.
TEST(JackFollow, AMasterAtAnAbsurdTempoIsFollowedAtMostAStepAFrameAndItsStopStops)
{
    if (!jacktest::JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    const TempoMap maps[] = {{.tempo = 1e9}, {.tempo = 3e8}, {.tempo = 120, .toldTempo = HUGE_VAL}};
    for (const TempoMap& map : maps) {
        SCOPED_TRACE(testing::Message() << "bars at " << map.tempo << " BPM, telling " << (map.toldTempo != 0 ? map.toldTempo : map.tempo));
        const FollowTake take = Follow(SyncSource::Jack, {}, &map, 3.0, [](JackSender& sender) {
            EXPECT_TRUE(sender.locateAndWait(0));
            sender.roll();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            sender.halt();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sender.releaseMaster();
            // The stop is taken up when the follower's thread gets to it, on a busy machine later.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (g_engine->playing.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        ASSERT_TRUE(take.rolled);
        ASSERT_TRUE(take.halted);
        EXPECT_FALSE(take.playingAtEnd) << "the pattern still plays after the transport stopped";
        EXPECT_FALSE(take.onsets.empty()) << "nothing played while the transport rolled";
        // What was placed a cycle ahead of the stop may still sound; nothing after.
        const std::int64_t lastPlaceable = static_cast<std::int64_t>(take.haltJackFrame) + 2 * kJackPeriod;
        const auto late = std::count_if(take.onsets.begin(), take.onsets.end(), [&](const Heard& onset) { return onset.frame >= lastPlaceable; });
        EXPECT_LE(late, kDisturbedPerLateCycle * take.xruns + kLateWakeUps) << "steps sound after the transport stopped";
    }
}

// Timebase masters come and go while the transport rolls at 120 BPM: another takes over telling beats
// half a step on, releases the timebase (JACK starts the rolling transport again for a cycle), the
// first takes over again, and is killed. No step sounds twice or early: every onset is a whole step
// (less a master's rounding) after the one before.
TEST(JackFollow, MastersThatComeAndGoMidRollPlayNoStepTwice)
{
    if (!jacktest::JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    const TempoMap first{.tempo = 120};
    const TempoMap second{.tempo = 120, .beatOffset = 0.125};
    bool changed = true;
    const FollowTake take = Follow(SyncSource::Jack, {}, &first, 7.0, [&](JackSender& sender) {
        using std::chrono::milliseconds;
        EXPECT_TRUE(sender.locateAndWait(0));
        sender.roll();
        std::this_thread::sleep_for(milliseconds(1100));
        JackSender other;
        std::string reason;
        if (!other.open({}, "tamboro:midi_in", &second, reason)) {
            changed = false;
            return;
        }
        std::this_thread::sleep_for(milliseconds(1100));
        other.releaseMaster();
        std::this_thread::sleep_for(milliseconds(1100));
        changed = sender.becomeMaster();
        std::this_thread::sleep_for(milliseconds(1100));
        sender.kill();
        std::this_thread::sleep_for(milliseconds(1100));
        other.halt();
        other.close();
    });
    ASSERT_TRUE(changed) << "the masters could not take over";
    ASSERT_TRUE(take.rolled);
    ASSERT_GE(take.onsets.size(), 20u);
    constexpr std::int64_t kStep = 6000;
    int early = 0;
    for (std::size_t i = 1; i < take.onsets.size(); ++i) {
        const std::int64_t apart = take.onsets[i].frame - take.onsets[i - 1].frame;
        if (apart < kStep - 48 && ++early <= 5)
            std::printf("  the onset on frame %lld comes %lld frames after the one before\n",
                        static_cast<long long>(take.onsets[i].frame), static_cast<long long>(apart));
    }
    EXPECT_LE(early, kDisturbedPerLateCycle * take.xruns + kLateWakeUps) << "steps that sound twice or early";
}

// A follower that falls behind (its thread kept from running) finds the transport's events queued
// up to what the queue holds, the rest lost; the stop that comes meanwhile must still reach it.
TEST(JackFollow, AStopThatFindsTheFollowersQueueFullReachesItOnceThereIsRoom)
{
    if (!jacktest::JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    DrumEngine engine;
    std::string reason;
    ASSERT_TRUE(jacktest::OpenJackEngine(engine, reason)) << reason;
    JackSender sender;
    const TempoMap map{.tempo = 120};
    ASSERT_TRUE(sender.open({}, "tamboro:midi_in", &map, reason)) << reason;
    engine.audio->followTransport(true);
    sender.locate(0);
    sender.roll();
    // The queue holds 1024 cycles' events.
    const std::uint64_t rolledAt = sender.cycles();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sender.cycles() < rolledAt + 1100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sender.halt();
    // The program runs after the sender in every cycle: a cycle after the sender saw the stop, the
    // program has met it too, with its queue full.
    while (!sender.halted() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t haltedAt = sender.cycles();
    while (sender.cycles() < haltedAt + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int taken = 0;
    while (engine.audio->takeIncoming())
        ++taken; // room again
    std::optional<audio::IncomingEvent> last;
    const auto isStop = [](const std::optional<audio::IncomingEvent>& event) {
        return event && event->kind == audio::IncomingEvent::Kind::Transport &&
               event->transport.motion == audio::TransportPosition::Motion::Stopped;
    };
    const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!isStop(last) && std::chrono::steady_clock::now() < stopBy) {
        while (const auto event = engine.audio->takeIncoming())
            last = event;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Nothing follows it while the transport stands.
    const std::uint64_t stopTakenAt = sender.cycles();
    while (sender.cycles() < stopTakenAt + 4 && std::chrono::steady_clock::now() < stopBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (const auto event = engine.audio->takeIncoming())
        last = event;
    sender.close();
    jacktest::CloseJackEngine(engine);
    EXPECT_GE(taken, 1000) << "the queue did not fill";
    ASSERT_TRUE(last.has_value()) << "the stop never came";
    EXPECT_EQ(last->kind, audio::IncomingEvent::Kind::Transport);
    EXPECT_EQ(last->transport.motion, audio::TransportPosition::Motion::Stopped) << "the stop never came";
}

} // namespace
