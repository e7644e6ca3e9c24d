// The JACK output's ports of each track (--jack-outputs tracks) against a real JACK server (scripts/test
// starts one on the dummy driver): the window's session gives the output its tracks, each track's ports
// carry that track alone as clients of the tests' own record them, and the ports come and go with the
// tracks.
#include "ClickFile.h"
#include "JackEngine.h"
#include "JackRecorder.h"
#include "TempFolder.h"

#include "app/StepClockThread.h"
#include "sequencer/BeatDocument.h"
#include "sequencer/DrumEngine.h"
#include "ui/BeatSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using jacktest::JackServerRuns;

// A client of the test's own that looks at the server's ports.
class PortProbe {
public:
    PortProbe()
    {
        jack_status_t status{};
        client_ = jack_client_open("tamboro-port-probe", JackNoStartServer, &status);
    }
    ~PortProbe()
    {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    PortProbe(const PortProbe&) = delete;
    PortProbe& operator=(const PortProbe&) = delete;

    bool open() const { return client_ != nullptr; }

    // The ports of the client "tamboro", without its name, sorted.
    std::vector<std::string> ports() const
    {
        std::vector<std::string> names;
        if (const char** found = jack_get_ports(client_, "^tamboro:", nullptr, 0)) {
            for (const char** name = found; *name != nullptr; ++name)
                names.emplace_back(std::string(*name).substr(std::string("tamboro:").size()));
            jack_free(found);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Waits up to three seconds for the client's ports to be `expected`; returns what they last were.
    std::vector<std::string> waitFor(std::vector<std::string> expected) const
    {
        std::sort(expected.begin(), expected.end());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        std::vector<std::string> seen = ports();
        while (seen != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen = ports();
        }
        return seen;
    }

private:
    jack_client_t* client_ = nullptr;
};

// The ports of the mix and MIDI, and those of tracks 1 to `tracks`.
std::vector<std::string> PortsWithTracks(int tracks)
{
    std::vector<std::string> names{"midi_in", "midi_out", "out_1", "out_2"};
    for (int track = 1; track <= tracks; ++track) {
        names.push_back("track_" + std::to_string(track) + "_1");
        names.push_back("track_" + std::to_string(track) + "_2");
    }
    std::sort(names.begin(), names.end()); // as PortProbe lists them
    return names;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string joined;
    for (const std::string& name : names)
        joined += name + " ";
    return joined;
}

// The JACK frames on which a recorded channel rises past a twentieth of full scale.
std::set<std::int64_t> Onsets(const jacktest::JackRecorder& recorder, const std::vector<float>& channel)
{
    std::set<std::int64_t> onsets;
    for (std::size_t i = 0; i < recorder.framesRecorded(); ++i) {
        if (std::abs(channel[i]) > 0.05f && (i == 0 || std::abs(channel[i - 1]) <= 0.05f))
            onsets.insert(static_cast<std::int64_t>(recorder.firstFrame()) + static_cast<std::int64_t>(i));
    }
    return onsets;
}

// The sample a recorder holds for JACK frame `frame`.
float SampleAt(const jacktest::JackRecorder& recorder, const std::vector<float>& channel, std::int64_t frame)
{
    return channel[static_cast<std::size_t>(frame - static_cast<std::int64_t>(recorder.firstFrame()))];
}

// Nothing but silence; hard right leaves the left channel √2·cos(π/2) of a sound, a few parts in 10^17.
bool Silent(const jacktest::JackRecorder& recorder, const std::vector<float>& channel)
{
    return std::all_of(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(recorder.framesRecorded()),
                       [](float sample) { return std::abs(sample) < 1e-9f; });
}

class JackTrackPorts : public testing::Test {
protected:
    void SetUp() override
    {
        if (!JackServerRuns())
            GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
        std::string reason;
        ASSERT_TRUE(jacktest::OpenJackEngine(engine, reason)) << reason;
        ASSERT_TRUE(probe.open());
    }
    void TearDown() override
    {
        session.reset();
        jacktest::CloseJackEngine(engine);
    }

    // The window's session over `document`, which hands the engine its tracks as the window does.
    void Show(const BeatDocument& document)
    {
        session = std::make_unique<BeatSession>(&engine);
        session->replace(document);
    }

    DrumEngine engine;
    PortProbe probe;
    std::unique_ptr<BeatSession> session;
};

// Three tracks, each a click of its own level: track 1 on every beat, centred; track 2 between the
// beats, panned hard right; track 3 on every step, muted. Each port's recording holds its track's clicks
// alone, as the mix holds them, and the muted track's and the panned track's left port hold silence.
TEST_F(JackTrackPorts, EachTracksPortsCarryThatTrackAlone)
{
    engine.jackOutputs = JackOutputs::Tracks;
    BeatDocument document = NewDocument();
    RemoveTrack(document, 4);
    for (int step = 0; step < kStepsPerRow; ++step) {
        SetCell(document, 1, step, step % 4 == 0);
        SetCell(document, 2, step, step % 4 == 2);
        SetCell(document, 3, step, true);
    }
    TrackMix panned = document.beat.tracks[1].mix;
    panned.pan = kMaxPan;
    SetTrackMix(document, 2, panned);
    TrackMix muted = document.beat.tracks[2].mix;
    muted.mute = true;
    SetTrackMix(document, 3, muted);
    Show(document); // the gains first: the voices take them as they are made

    TempFolder folder;
    const short levels[] = {8000, 12000, 16000};
    for (int track = 1; track <= 3; ++track) {
        const std::string file = folder / ("click" + std::to_string(track) + ".wav");
        WriteClick(file, levels[track - 1]);
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        slot.wave = LoadWave(file);
        CreateVoice(slot, engine.audio.get());
        ASSERT_NE(slot.voice, nullptr);
    }
    ASSERT_EQ(Joined(probe.waitFor(PortsWithTracks(3))), Joined(PortsWithTracks(3)));

    constexpr double kSeconds = 3;
    jacktest::JackRecorder mix(kSeconds + 2);
    std::vector<std::unique_ptr<jacktest::JackRecorder>> tracks;
    std::string reason;
    ASSERT_TRUE(mix.open("tamboro:out_1", "tamboro:out_2", reason)) << reason;
    for (int track = 1; track <= 3; ++track) {
        const std::string port = "tamboro:track_" + std::to_string(track);
        tracks.push_back(std::make_unique<jacktest::JackRecorder>(kSeconds + 2));
        ASSERT_TRUE(tracks.back()->open(port + "_1", port + "_2", reason)) << reason;
    }

    std::thread clock([] { StepThread(nullptr); });
    mix.start();
    for (auto& recorder : tracks)
        recorder->start();
    jacktest::StartRun(engine);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    jacktest::EndRun(engine, clock);
    mix.stop();
    for (auto& recorder : tracks)
        recorder->stop();

    const jacktest::JackRecorder& first = *tracks[0];
    const jacktest::JackRecorder& second = *tracks[1];
    const jacktest::JackRecorder& third = *tracks[2];
    const std::set<std::int64_t> firstOnsets = Onsets(first, first.left());
    const std::set<std::int64_t> secondOnsets = Onsets(second, second.right());
    std::printf("  track 1: %zu clicks, track 2: %zu, late cycles %d\n", firstOnsets.size(), secondOnsets.size(),
                mix.xruns() + first.xruns() + second.xruns());
    // 3 s at 120 BPM is six beats: about six clicks of each.
    EXPECT_GE(firstOnsets.size(), 4u);
    EXPECT_GE(secondOnsets.size(), 4u);
    EXPECT_EQ(Onsets(first, first.right()), firstOnsets) << "a centred track sounds in both of its ports";
    EXPECT_TRUE(Silent(second, second.left())) << "track 2 is panned hard right";
    EXPECT_TRUE(Silent(third, third.left()) && Silent(third, third.right())) << "track 3 is muted";
    for (const std::int64_t frame : firstOnsets) {
        EXPECT_FALSE(secondOnsets.contains(frame)) << "track 2's port has track 1's click on frame " << frame;
        // The track's port holds what the mix holds of it there: its level, no other track's.
        EXPECT_FLOAT_EQ(SampleAt(first, first.left(), frame), SampleAt(mix, mix.left(), frame)) << "frame " << frame;
        EXPECT_FLOAT_EQ(SampleAt(first, first.left(), frame), 8000 / 32768.0f) << "frame " << frame;
    }
    for (const std::int64_t frame : secondOnsets) {
        EXPECT_EQ(SampleAt(first, first.left(), frame), 0.0f) << "track 1's port has track 2's click on frame " << frame;
        EXPECT_GT(SampleAt(second, second.right(), frame), 0.2f) << "track 2's click, +3 dB right, is not on frame " << frame;
        EXPECT_FLOAT_EQ(SampleAt(second, second.right(), frame), SampleAt(mix, mix.right(), frame)) << "frame " << frame;
    }
    const std::set<std::int64_t> mixOnsets = Onsets(mix, mix.right());
    for (const std::int64_t frame : secondOnsets)
        EXPECT_TRUE(mixOnsets.contains(frame)) << "the mix lacks track 2's click on frame " << frame;
}

// Adding a track adds its two ports, removing one removes the last track's, undo brings them back, and
// a track past 32 is never asked for: the ports follow the tracks the session's document has.
TEST_F(JackTrackPorts, PortsComeAndGoWithTheTracks)
{
    engine.jackOutputs = JackOutputs::Tracks;
    Show(NewDocument());
    EXPECT_EQ(Joined(probe.waitFor(PortsWithTracks(4))), Joined(PortsWithTracks(4)));

    session->edit("Add track", -1, [](BeatDocument& document) { AddTrack(document); }, kTracksChanged);
    EXPECT_EQ(Joined(probe.waitFor(PortsWithTracks(5))), Joined(PortsWithTracks(5)));

    for (const int track : {2, 1}) {
        session->edit("Remove track", -1, [track](BeatDocument& document) { RemoveTrack(document, track); }, kTracksChanged);
    }
    EXPECT_EQ(Joined(probe.waitFor(PortsWithTracks(3))), Joined(PortsWithTracks(3)));

    session->undo();
    EXPECT_EQ(Joined(probe.waitFor(PortsWithTracks(4))), Joined(PortsWithTracks(4)));

    BeatDocument full = NewDocument();
    while (AddTrack(full)) {
    }
    session->replace(full);
    EXPECT_EQ(Joined(probe.waitFor(PortsWithTracks(kMaxTracks))), Joined(PortsWithTracks(kMaxTracks)));
}

// Without the option the client has the mix's two ports and the MIDI ports alone, whatever the tracks.
TEST_F(JackTrackPorts, WithoutTheOptionOnlyTheMixAndMidiPortsExist)
{
    Show(NewDocument());
    session->edit("Add track", -1, [](BeatDocument& document) { AddTrack(document); }, kTracksChanged);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // what the watcher would have done by now
    EXPECT_EQ(Joined(probe.ports()), Joined(PortsWithTracks(0)));
}

} // namespace
