#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform {
class FileReplacement;
}

// The bytes of a Standard MIDI File, built a track chunk at a time. Events are added in the order of
// their ticks, each as a delta from the one before, written whole with its status byte (no running
// status), so that every event reads on its own.

// A track chunk as it is built: its events' bytes, without the chunk's own header.
struct MidiTrackChunk {
    std::vector<std::uint8_t> bytes;
    std::int64_t lastTick = 0; // the tick of the event added last
};

namespace smf {
inline constexpr std::uint8_t kMeta = 0xFF;
inline constexpr std::uint8_t kTrackName = 0x03;
inline constexpr std::uint8_t kEndOfTrack = 0x2F;
inline constexpr std::uint8_t kTempo = 0x51;
inline constexpr std::uint8_t kTimeSignature = 0x58;
// The longest a delta, or a meta event's data, may be: four bytes of seven bits.
inline constexpr std::int64_t kLongestQuantity = 0x0FFFFFFF;
// A tempo is microseconds a quarter note in three bytes.
inline constexpr std::int64_t kLongestQuarterMicroseconds = 0xFFFFFF;
} // namespace smf

// Adds a channel message (a note-on, say) on `tick`. False, adding nothing, for a tick before the last
// one's or one further after it than a delta can say.
bool AddMidiEvent(MidiTrackChunk& track, std::int64_t tick, std::span<const std::uint8_t> message);
// Adds a meta event of `type` with `data`; false as AddMidiEvent, or for data longer than a meta
// event holds.
bool AddMetaEvent(MidiTrackChunk& track, std::int64_t tick, std::uint8_t type, std::span<const std::uint8_t> data);

// The meta events Tamboro writes.
bool AddTrackName(MidiTrackChunk& track, std::int64_t tick, std::string_view name);
// `microseconds` a quarter note, 1 to kLongestQuarterMicroseconds.
bool AddTempo(MidiTrackChunk& track, std::int64_t tick, std::int64_t microseconds);
// `numerator` / `denominator`, the denominator a power of two from 1 to 128; a metronome click a
// quarter, eight thirty-seconds a quarter.
bool AddTimeSignature(MidiTrackChunk& track, std::int64_t tick, int numerator, int denominator);
bool AddEndOfTrack(MidiTrackChunk& track, std::int64_t tick);

// The header of a type 1 file at `division` ticks a quarter note (1 to 0x7FFF), then every track
// chunk, each ended already; written to `file` with every write checked. False with the file's
// error() set, or for more than 0xFFFF tracks or a chunk longer than 4 GiB.
bool WriteMidiFile(platform::FileReplacement& file, int division, std::span<const MidiTrackChunk> tracks);
