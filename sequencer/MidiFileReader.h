#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

// Reads a Standard MIDI File (type 0 or 1, timed in ticks a quarter note) into the events an import
// needs: the notes struck, the tempo changes and the time signatures, each on its tick from the
// file's start. Everything else (note-offs, controllers, sysex, other meta events) is skipped by its
// length.
//
// The file is outside input: every length is checked against what remains before it is used, nothing
// is allocated beyond the file's own size, and a file is refused, with the reason in words for a box
// that also names it, when it is not MIDI, is of type 2, is timed in SMPTE frames, is truncated, has a
// length that runs past its end, or holds more than kMaxMidiEventBytes of events.

// The most track data an import reads: files with more are refused unread.
inline constexpr std::size_t kMaxMidiEventBytes = 1024 * 1024;

struct MidiNoteOn {
    std::uint64_t tick = 0;
    std::uint8_t channel = 0; // 0 to 15; General MIDI's drums are on 9 (channel 10)
    std::uint8_t note = 0;
    std::uint8_t velocity = 0; // 1 to 127: a note-on of velocity 0 is a note-off, and is skipped
    bool operator==(const MidiNoteOn&) const = default;
};

struct MidiTempo {
    std::uint64_t tick = 0;
    std::uint32_t microsecondsPerQuarter = 0;
    bool operator==(const MidiTempo&) const = default;
};

struct MidiTimeSignature {
    std::uint64_t tick = 0;
    std::uint8_t numerator = 4;
    std::uint8_t denominatorPower = 2; // the denominator is 2 to this power
    bool operator==(const MidiTimeSignature&) const = default;
};

struct MidiFileEvents {
    int format = 0;               // 0 or 1
    int ticksPerQuarter = 0;      // 1 to 32767
    std::uint64_t endTick = 0;    // the tick of the file's last event, whatever its kind
    // Each in the order of its tick; events of one tick in the order of their tracks, then their place.
    std::vector<MidiNoteOn> notes;
    std::vector<MidiTempo> tempos;
    std::vector<MidiTimeSignature> timeSignatures;
    bool operator==(const MidiFileEvents&) const = default;
};

// The bytes of a whole file.
std::variant<MidiFileEvents, std::string> ParseMidiFile(std::span<const std::uint8_t> bytes);

// Reads `file`: the header and each chunk's header from the file, and only the tracks' data into
// memory, so a file that claims more than it holds, or holds too much, is refused before any of it is
// read whole.
std::variant<MidiFileEvents, std::string> ReadMidiFile(const std::filesystem::path& file);
