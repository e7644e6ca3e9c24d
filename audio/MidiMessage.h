#pragma once

#include <array>
#include <cstdint>

namespace audio {

// The MIDI status bytes the drum machine sends and takes, spelled once.
namespace midi {
inline constexpr std::uint8_t kNoteOff = 0x80;       // low nibble: the channel
inline constexpr std::uint8_t kNoteOn = 0x90;        // low nibble: the channel; velocity 0 is a note-off
inline constexpr std::uint8_t kChannelMask = 0x0F;
inline constexpr std::uint8_t kDataMask = 0x7F;      // a data byte is below 0x80
inline constexpr std::uint8_t kSystem = 0xF0;        // from here on, no channel
inline constexpr std::uint8_t kQuarterFrame = 0xF1;
inline constexpr std::uint8_t kSongPosition = 0xF2;  // two data bytes: sixteenths, low seven bits first
inline constexpr std::uint8_t kSongSelect = 0xF3;
inline constexpr std::uint8_t kTuneRequest = 0xF6;
inline constexpr std::uint8_t kClock = 0xF8;
inline constexpr std::uint8_t kStart = 0xFA;
inline constexpr std::uint8_t kContinue = 0xFB;
inline constexpr std::uint8_t kStop = 0xFC;
inline constexpr std::uint8_t kActiveSensing = 0xFE;
inline constexpr std::uint8_t kReset = 0xFF;
inline constexpr std::uint8_t kDrumChannel = 9; // channel 10, as drum machines send

inline constexpr bool IsNoteOn(std::uint8_t status) { return (status & 0xF0) == kNoteOn; }
} // namespace midi

// A MIDI message on its output frame: on its way from a sender through the mixer to the output's port.
struct MidiMessage {
    std::int64_t frame = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;
};

} // namespace audio
