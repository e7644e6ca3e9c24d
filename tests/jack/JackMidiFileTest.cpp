// The MIDI file export against midi_out on a real JACK server (scripts/test starts one on the dummy
// driver): a beat with swing, nudges, a roll, an accent, a condition, chances and the humanize plays live
// from the top for three passes while a client of the tests' own records midi_out, and the file the
// export writes of the same three passes, read by another program's reader (python3-mido), holds the
// same notes, each on the tick of its live frame.
#include "JackEngine.h"
#include "JackRecorder.h"
#include "MidiFileReading.h"
#include "TempFolder.h"

#include "app/StepClockThread.h"
#include "audio/MidiMessage.h"
#include "platform/Scheduling.h"
#include "sequencer/BeatDocument.h"
#include "sequencer/BeatPlay.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/MidiFileExport.h"
#include "sequencer/StepClock.h"
#include "ui/BeatSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using jacktest::JackServerRuns;

constexpr int kPasses = 3;
constexpr int kRate = 48000; // the export's, and the test server's (scripts/test: -r 48000)
constexpr double kFramesPerStep = 6000; // 120 BPM at 1/16
constexpr double kFramesPerTick = 60.0 * kRate / (kMidiFileDivision * 120.0);

// Three tracks of distinct notes over a pass of 16 steps whose last three are empty, so that every
// message of a pass, the humanize's and the nudges' included, lies well before the next pass begins.
Beat FeltBeat()
{
    Beat beat;
    beat.tracks.resize(3); // the kick (36), the snare (38) and the closed hi-hat (42)
    beat.patterns[0].tracks.resize(3);
    beat.tempo = 120;
    beat.feel.swing = 60; // each odd step a fifth of a step late
    beat.humanize = {.timingMs = 8, .velocityPercent = 20};
    beat.seed = 20270104;
    beat.patterns[0].accent[4] = true;
    const auto check = [&](int track, int step, StepValues values = {}) {
        TrackSteps& row = beat.patterns[0].tracks[static_cast<std::size_t>(track - 1)];
        row.steps[static_cast<std::size_t>(step)] = true;
        row.values[static_cast<std::size_t>(step)] = values;
    };
    check(1, 0);
    check(1, 3, {.nudge = 20});
    check(1, 8);
    check(1, 11, {.probability = 50});
    check(2, 4); // accented
    check(2, 6, {.velocity = 90, .ratchet = 3});
    check(2, 12, {.nudge = -30});
    check(3, 1);
    check(3, 2, {.probability = 40});
    check(3, 5, {.velocity = 70});
    check(3, 7, {.probability = 60});
    check(3, 9, {.condition = {.kind = StepCondition::Kind::Every, .pass = 2, .every = 2}});
    check(3, 10, {.velocity = 110, .nudge = 45});
    return beat;
}

// A note message on its frame, counted from the run's first step.
struct NoteEvent {
    bool on = false;
    int channel = 0;
    int note = 0;
    int velocity = 0;
    double frame = 0;
};

std::string Describe(const NoteEvent& event)
{
    std::ostringstream text;
    text << (event.on ? "note-on " : "note-off ") << event.note << " ch " << event.channel + 1 << " vel " << event.velocity
         << " on frame " << event.frame << " (tick " << event.frame / kFramesPerTick << ")";
    return text.str();
}

// What one live run gave: midi_out's notes, and how the run may have been disturbed.
struct LiveTake {
    std::vector<NoteEvent> notes;
    bool heardTheOrigin = false;
    int xruns = 0;          // cycles the server ran late
    std::size_t unheard = 0; // stretches the recorder missed
    int stepsFired = 0;     // of the passes compared; a step the clock woke too late for is not fired
    bool disturbed() const { return xruns > 0 || unheard > 0 || stepsFired != kPasses * 16; }
};

// Plays the beat through the JACK output with the program's step clock, as the window's session
// publishes it, from the top for a little more than `kPasses` passes, and keeps midi_out's notes of
// those passes. The run's origin, on JACK's frames, is where Song Position Pointer went out: the clock
// starts with the run's first step, on its straight frame.
LiveTake PlayLive(const Beat& beat)
{
    LiveTake take;
    DrumEngine engine;
    std::string reason;
    if (!jacktest::OpenJackEngine(engine, reason)) {
        ADD_FAILURE() << reason;
        g_engine = nullptr;
        return take;
    }
    const double seconds = kPasses * 16 * kFramesPerStep / kRate + 0.5;
    jacktest::JackRecorder recorder(seconds + 2);
    if (!recorder.open("tamboro:out_1", "tamboro:out_2", reason) || !recorder.listenToMidi("tamboro:midi_out")) {
        ADD_FAILURE() << "the recorder could not listen: " << reason;
        jacktest::CloseJackEngine(engine);
        return take;
    }
    if (recorder.rate() != kRate) {
        ADD_FAILURE() << "the JACK server runs at " << recorder.rate() << " Hz, not the export's " << kRate;
        jacktest::CloseJackEngine(engine);
        return take;
    }
    for (int track = 1; track <= TrackCount(beat); ++track)
        jacktest::GiveClick(engine, track);
    BeatSession session(&engine);
    session.replace(DocumentOf(beat));
    session.setPlayView(StartViewOf(session.document()));

    std::atomic<int> stepsFired = 0;
    StepActions actions = ProgramStepActions(engine, nullptr);
    actions.stepFired = [&stepsFired](int, std::int64_t, const StepPlace& place) {
        if (place.pass < kPasses)
            stepsFired.fetch_add(1);
    };
    std::thread clock([&actions, &engine] {
        platform::RequestPreciseWakeups();
        actions.paceChanged(platform::ClockPace::Timed); // real time where it is granted, as the program's clock asks
        RunStepClock(engine, actions);
    });
    recorder.start();
    jacktest::StartRun(engine, static_cast<std::int32_t>(FirstStepOf(engine.play.draft(), RunFrom::Top)));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    jacktest::EndRun(engine, clock);
    recorder.stop();

    const std::vector<jacktest::MidiHeard> heard = recorder.midi();
    const auto position = std::find_if(heard.begin(), heard.end(), [](const auto& m) { return m.bytes[0] == audio::midi::kSongPosition; });
    take.heardTheOrigin = position != heard.end();
    // Pass kPasses + 1 begins a step past this, less the humanize's 8 ms at most; the last message of
    // pass kPasses is long gone by then.
    const double cut = (kPasses * 16 - 1) * kFramesPerStep;
    for (const jacktest::MidiHeard& message : heard) {
        const std::uint8_t status = message.bytes[0] & 0xF0;
        if (!take.heardTheOrigin || message.size != 3 || (status != audio::midi::kNoteOn && status != audio::midi::kNoteOff))
            continue;
        const double frame = static_cast<double>(static_cast<std::int32_t>(message.frame - position->frame));
        if (frame < cut)
            take.notes.push_back({.on = status == audio::midi::kNoteOn, .channel = message.bytes[0] & 0x0F,
                                  .note = message.bytes[1], .velocity = message.bytes[2], .frame = frame});
    }
    take.xruns = recorder.xruns();
    take.unheard = recorder.unheard().size();
    take.stepsFired = stepsFired.load();
    recorder.close();
    jacktest::CloseJackEngine(engine);
    return take;
}

// The differences between the live notes and the file's, note number by note number in time order: a
// message missing on either side, or one whose kind, channel, velocity or time differ. Times agree when
// the live frame is within half a tick of the file's tick; `worst` is the farthest apart two that agree are.
std::vector<std::string> Differences(const std::vector<NoteEvent>& live, const std::vector<NoteEvent>& file, double& worst)
{
    worst = 0;
    std::map<int, std::vector<NoteEvent>> byNoteLive, byNoteFile;
    for (const NoteEvent& event : live)
        byNoteLive[event.note].push_back(event);
    for (const NoteEvent& event : file)
        byNoteFile[event.note].push_back(event);
    std::vector<std::string> differences;
    for (int note = 0; note < 128; ++note) {
        const std::vector<NoteEvent>& a = byNoteLive[note];
        const std::vector<NoteEvent>& b = byNoteFile[note];
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            if (i >= a.size()) {
                differences.push_back("the file has " + Describe(b[i]) + ", midi_out did not send it");
            } else if (i >= b.size()) {
                differences.push_back("midi_out sent " + Describe(a[i]) + ", the file lacks it");
            } else if (a[i].on != b[i].on || a[i].channel != b[i].channel || a[i].velocity != b[i].velocity ||
                       std::abs(a[i].frame - b[i].frame) > kFramesPerTick / 2) {
                differences.push_back("midi_out sent " + Describe(a[i]) + ", the file has " + Describe(b[i]));
            } else {
                worst = std::max(worst, std::abs(a[i].frame - b[i].frame));
            }
        }
    }
    return differences;
}

TEST(JackMidiFile, TheExportedFileHoldsTheNotesMidiOutSends)
{
    if (!JackServerRuns())
        GTEST_SKIP() << "no JACK server is running; scripts/test starts one on the dummy driver";
    const Beat beat = FeltBeat();
    TempFolder folder;
    const std::filesystem::path output = folder.path / "beat.mid";
    ASSERT_EQ(ExportMidiFile(beat, output, kPasses), "");
    const ReadMidiFile read = ReadWithMido(output);
    if (read.status == 77)
        GTEST_SKIP() << "python3-mido is not installed";
    ASSERT_EQ(read.status, 0) << read.problem;
    ASSERT_EQ(read.ticksPerBeat, kMidiFileDivision);
    std::vector<NoteEvent> file;
    for (std::size_t track = 1; track < read.tracks.size(); ++track) {
        for (const ReadMidiEvent& event : read.tracks[track].events) {
            if ((event.kind == "note_on" || event.kind == "note_off") && event.values.size() == 3)
                file.push_back({.on = event.kind == "note_on", .channel = static_cast<int>(event.values[0]),
                                .note = static_cast<int>(event.values[1]), .velocity = static_cast<int>(event.values[2]),
                                .frame = static_cast<double>(event.tick) * kFramesPerTick});
        }
    }
    // Each track's notes in a track of the file's own: the three tracks sound, on their three notes.
    ASSERT_EQ(read.tracks.size(), 4u);
    const std::size_t noteOns = static_cast<std::size_t>(std::count_if(file.begin(), file.end(), [](const auto& e) { return e.on; }));
    std::printf("  the file: %zu note-ons over %d passes\n", noteOns, kPasses);
    ASSERT_GE(noteOns, static_cast<std::size_t>(kPasses * 10)) << "the beat sends fewer notes than it was made with";

    // A late cycle or a stall of the step clock loses what fell due meanwhile, and says so: such a take
    // is played again, and the test gives up only when every take was disturbed.
    constexpr int kTakes = 3;
    for (int attempt = 1; attempt <= kTakes; ++attempt) {
        const LiveTake take = PlayLive(beat);
        ASSERT_TRUE(take.heardTheOrigin) << "midi_out sent no Song Position Pointer: the run's origin is unknown";
        double worst = 0;
        const std::vector<std::string> differences = Differences(take.notes, file, worst);
        std::printf("  take %d: midi_out sent %zu note messages, the file has %zu; %zu differ, the rest within %.0f frames of their ticks; %d late cycles, %zu "
                    "stretches unheard, %d of %d steps fired\n",
                    attempt, take.notes.size(), file.size(), differences.size(), worst, take.xruns, take.unheard, take.stepsFired,
                    kPasses * 16);
        if (differences.empty())
            return;
        if (!take.disturbed()) {
            for (std::size_t i = 0; i < std::min<std::size_t>(differences.size(), 10); ++i)
                ADD_FAILURE() << differences[i];
            FAIL() << differences.size() << " of the file's notes differ from what midi_out sent, in an undisturbed run";
        }
    }
    GTEST_SKIP() << "every take was disturbed by a late cycle or a late step clock";
}

} // namespace
