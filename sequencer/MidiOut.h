#pragma once

#include "DrumEngine.h"
#include "StepClock.h"

#include <cstdint>
#include <initializer_list>

inline constexpr std::uint8_t kMidiDrumChannel = 9;
inline constexpr std::uint8_t kMidiVelocity = 100;
inline constexpr std::uint8_t kMidiAccentVelocity = 127;

// The MIDI the step clock sends through the output's MIDI port (JACK's midi_out): a note for every
// sounding track, and a clock of 24 ticks a quarter note with Start and Stop, every message on its exact
// output frame. The clock runs on the straight grid (swing is ignored) a step ahead of the steps, as a
// swung step fires after the straight frames before it.
// Threading: the step clock's thread only.
class MidiSender {
public:
    explicit MidiSender(DrumEngine& engine) : engine_(engine) {}

    // Note-on for `track` on `frame` (velocity 127 when accented, else 100), and its note-off half a
    // step later.
    void note(int track, std::int64_t frame, bool accented, double framesPerStep);
    // A run's grid is laid: Song Position Pointer 0 and Start on its first frame, then its first step's ticks.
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
    std::int64_t lastTickFrame_ = 0;
    bool clockStarted_ = false; // Start was sent and Stop not yet
};

// Start (Song Position Pointer 0, then 0xFA) or Stop (0xFC) on the first frame a message can still
// take: the window's Start and Stop asking the source of an incoming clock to start or stop. Any thread.
void SendTransportMidi(DrumEngine& engine, bool start);
