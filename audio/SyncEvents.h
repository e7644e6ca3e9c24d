#pragma once

#include <array>
#include <cstdint>

namespace audio {

// What passes between the engine and other programs' clocks and MIDI: the transport and MIDI that come
// in through the output, and the lanes MIDI goes out on.

// Where another program's transport stands at the first frame of an output cycle.
struct TransportPosition {
    enum class Motion : std::uint8_t { Stopped, Starting, Rolling };
    Motion motion = Motion::Stopped;
    // Set when a timebase master gives the position in bars and beats: the beats since bar 1, beat 1
    // (a beat of the master's, the bars' own length) and its tempo.
    bool hasBeats = false;
    double beats = 0;
    double beatsPerMinute = 0;
    std::int64_t transportFrame = 0; // the transport's own frame count, which jumps when it is moved
};

// What comes in from other programs through the output (JACK's midi_in port and transport), on the
// output frame it belongs to: a MIDI message where it arrived in its cycle, or the transport as a
// cycle begins. `cycleFrames` is the length of that cycle: the frame one cycle later is the first that
// a reply can still take.
struct IncomingEvent {
    enum class Kind : std::uint8_t { Midi, Transport };
    Kind kind = Kind::Midi;
    std::int64_t frame = 0;
    int cycleFrames = 0;
    std::array<std::uint8_t, 3> bytes{}; // Midi: the message, `size` bytes of it
    std::uint8_t size = 0;
    TransportPosition transport;         // Transport
    // How many cycles so far the server ran out of step with the output (late, or without it), as of
    // this event's: a message sent in a cycle the output missed is lost.
    std::uint32_t disturbedCycles = 0;
};

// Who sends a MIDI message: the thread that fires steps (the step clock, or the follower while another
// program's clock leads), or any other.
enum class MidiLane { Steps, Others };

} // namespace audio
