/*
 * Encodes events into the bytes of track chunks and writes the finished chunks out behind a file
 * header. Each event goes through AppendDelta, which turns its absolute tick into a distance from
 * the chunk's lastTick and moves that on; the named meta events all pass through AddMetaEvent. A
 * chunk must be filled in tick order and closed with AddEndOfTrack before WriteMidiFile takes it,
 * since that adds only the chunk's name and length.
 */
#include "MidiFileWriter.h"

#include "platform/FileReplacement.h"

#include <array>
#include <bit>

namespace {

// A variable-length quantity: seven bits a byte, the most significant first, each but the last with
// its top bit set.
void AppendQuantity(std::vector<std::uint8_t>& bytes, std::int64_t value)
{
    // Collects the groups from the lowest up, then writes them in reverse: 200 gives 0x48 and
    // 0x01, written as 0x81 0x48. Zero still takes one byte, which is why the loop tests last.
    // Callers keep the value within kLongestQuantity, as bits beyond four groups would be lost.
    std::array<std::uint8_t, 4> groups{};
    std::size_t count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value > 0 && count < groups.size());
    while (count > 1)
        bytes.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    bytes.push_back(groups[0]);
}

// The delta to `tick`, when the chunk can say it.
bool AppendDelta(MidiTrackChunk& track, std::int64_t tick)
{
    // Once this returns true a delta stands in the bytes, so the caller must append its event at
    // once; a refusal leaves the chunk as it was.
    const std::int64_t delta = tick - track.lastTick;
    if (delta < 0 || delta > smf::kLongestQuantity)
        return false;
    AppendQuantity(track.bytes, delta);
    track.lastTick = tick;
    return true;
}

std::array<std::uint8_t, 4> BigEndian32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

} // namespace

bool AddMidiEvent(MidiTrackChunk& track, std::int64_t tick, std::span<const std::uint8_t> message)
{
    if (!AppendDelta(track, tick))
        return false;
    track.bytes.insert(track.bytes.end(), message.begin(), message.end());
    return true;
}

bool AddMetaEvent(MidiTrackChunk& track, std::int64_t tick, std::uint8_t type, std::span<const std::uint8_t> data)
{
    // The size is tested before the delta is appended. The other way round, data that is too long
    // would leave a delta without an event.
    if (static_cast<std::int64_t>(data.size()) > smf::kLongestQuantity || !AppendDelta(track, tick))
        return false;
    track.bytes.push_back(smf::kMeta);
    track.bytes.push_back(type);
    AppendQuantity(track.bytes, static_cast<std::int64_t>(data.size()));
    track.bytes.insert(track.bytes.end(), data.begin(), data.end());
    return true;
}

bool AddTrackName(MidiTrackChunk& track, std::int64_t tick, std::string_view name)
{
    const auto* text = reinterpret_cast<const std::uint8_t*>(name.data());
    return AddMetaEvent(track, tick, smf::kTrackName, std::span(text, name.size()));
}

bool AddTempo(MidiTrackChunk& track, std::int64_t tick, std::int64_t microseconds)
{
    if (microseconds < 1 || microseconds > smf::kLongestQuarterMicroseconds)
        return false;
    // The high byte comes first: 500000 becomes 0x07 0xA1 0x20.
    const std::array<std::uint8_t, 3> data{static_cast<std::uint8_t>(microseconds >> 16),
                                           static_cast<std::uint8_t>(microseconds >> 8),
                                           static_cast<std::uint8_t>(microseconds)};
    return AddMetaEvent(track, tick, smf::kTempo, data);
}

bool AddTimeSignature(MidiTrackChunk& track, std::int64_t tick, int numerator, int denominator)
{
    if (numerator < 1 || numerator > 0xFF || denominator < 1 || denominator > 128 ||
        !std::has_single_bit(static_cast<unsigned>(denominator)))
        return false;
    // The denominator goes in as its power of two, which for a single set bit is the number of
    // zeros below it: 6/8 is stored as 6 and 3.
    const std::array<std::uint8_t, 4> data{static_cast<std::uint8_t>(numerator),
                                           static_cast<std::uint8_t>(std::countr_zero(static_cast<unsigned>(denominator))),
                                           24, 8};
    return AddMetaEvent(track, tick, smf::kTimeSignature, data);
}

bool AddEndOfTrack(MidiTrackChunk& track, std::int64_t tick)
{
    // On the same tick as the last event this appends 0x00 0xFF 0x2F 0x00: no delta, the type and
    // an empty body.
    return AddMetaEvent(track, tick, smf::kEndOfTrack, {});
}

bool WriteMidiFile(platform::FileReplacement& file, int division, std::span<const MidiTrackChunk> tracks)
{
    if (division < 1 || division > 0x7FFF || tracks.size() > 0xFFFF)
        return false;
    const auto count = static_cast<std::uint16_t>(tracks.size());
    const auto ticks = static_cast<std::uint16_t>(division);
    const std::array<std::uint8_t, 14> header{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1,
                                              static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count),
                                              static_cast<std::uint8_t>(ticks >> 8), static_cast<std::uint8_t>(ticks)};
    if (!file.write(header.data(), header.size()))
        return false;
    for (const MidiTrackChunk& track : tracks) {
        // The length field has 32 bits. By now the header and the chunks before this one are
        // written, so false here leaves a partly written output.
        if (track.bytes.size() > 0xFFFFFFFFu)
            return false;
        const std::array<std::uint8_t, 4> name{'M', 'T', 'r', 'k'};
        const auto length = BigEndian32(static_cast<std::uint32_t>(track.bytes.size()));
        if (!file.write(name.data(), name.size()) || !file.write(length.data(), length.size()) ||
            !file.write(track.bytes.data(), track.bytes.size()))
            return false;
    }
    return true;
}
