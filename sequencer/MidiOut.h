#pragma once

#include "DrumEngine.h"
#include "StepClock.h"

#include <cstdint>
#include <initializer_list>
#include <optional>

inline constexpr std::uint8_t kMidiDrumChannel = 9;
inline constexpr std::uint8_t kMidiVelocity = 100;
inline constexpr std::uint8_t kMidiAccentVelocity = 127;

// The MIDI the step clock sends through the output's MIDI port (JACK's midi_out): a note for every
// sounding track, and a clock of 24 ticks a quarter note with Song Position Pointer, Continue and Stop,
// every message on its exact output frame. Tick k of a run is on its grid's origin + round(k × frames
// per tick), on the straight grid (swing is ignored), sent a step ahead of the steps, as a swung step
// fires after the straight frames before it. A tick whose frame went by in a stall is lost; every later
// one keeps its frame.
//
// The window's Start plays pattern step 1 first. So that a receiver's bar line falls on step 0, the clock
// starts on the first step k whose place in the pattern is a whole sixteenth: Song Position Pointer (k + 1)
// × ticks a step / 6, then Continue, on k's frame. That is step 1 (run step 0) at 1/4, 1/8 and 1/16,
// and step 2 (run step 1, a thirty-second later) at 1/32, whose first step holds half a sixteenth.
// Threading: the step clock's thread only.
class MidiSender {
public:
    explicit MidiSender(DrumEngine& engine) : engine_(engine) {}

    // Note-on for `track` on `frame` (velocity 127 when accented, else 100), and its note-off half a
    // step later.
    void note(int track, std::int64_t frame, bool accented, double framesPerStep);
    // A run's grid is laid: its clock starts, on its first step when that is a whole sixteenth.
    void start(const StepGrid& grid, double framesPerStep);
    // Grid step `index` fired: the ticks of the step after it. The clock switched off since Start sends
    // Stop; switched on since, nothing until the next run.
    void clock(const StepGrid& grid, std::int64_t index, double framesPerStep);
    // Playback stopped: Stop, after the ticks already sent, when the run's clock was started.
    void stop();

private:
    void send(std::int64_t frame, std::initializer_list<std::uint8_t> bytes);
    void sendTicksOfStep(const StepGrid& grid, std::int64_t index, double framesPerStep);

    DrumEngine& engine_;
    std::optional<std::int64_t> lastTickFrame_; // since the run's clock started
    bool clockStarted_ = false;   // the run sends a clock, and Stop was not sent yet
    bool receiverRunning_ = false; // Continue was sent
};

// Start (Song Position Pointer 0, then 0xFA) or Stop (0xFC) on the first frame a message can still
// take: the window's Start and Stop asking the source of an incoming clock to start or stop. Any thread.
void SendTransportMidi(DrumEngine& engine, bool start);
