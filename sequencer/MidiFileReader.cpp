/*
 * Turns a MIDI file's chunks into one MidiFileEvents. Walk checks the header, then hands the data
 * of each track chunk to a TrackReader, which appends what it decodes to the events all tracks
 * share; sorting by tick comes last, once no track is left. Walk reaches its bytes through a
 * callback, so memory and disk go through the same checks. A failure at any depth comes back as a
 * phrase and ends the walk, and the events gathered until then are dropped with it.
 */
#include "MidiFileReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Takes up to four bytes; with more, the first would be shifted out of the 32 bits. 0x01 0xE0
// gives 1 * 256 + 224 = 480.
std::uint32_t BigEndian(std::span<const std::uint8_t> bytes)
{
    std::uint32_t value = 0;
    for (const std::uint8_t byte : bytes)
        value = value << 8 | byte;
    return value;
}

// The events of one track, each with the place it had, so that tracks merge in a stable order.
struct TrackReader {
    std::span<const std::uint8_t> data;
    int track = 0; // from 1, as messages name it
    // The next unread byte. It never passes data.size(), so data.size() - at cannot wrap round.
    std::size_t at = 0;

    std::string truncated() const
    {
        return "it is truncated: track " + std::to_string(track) + " ends inside an event";
    }
    std::string damaged(const std::string& what) const
    {
        return "track " + std::to_string(track) + " is damaged: " + what;
    }

    // A variable-length number of up to four bytes, as the format's times and lengths are.
    std::variant<std::uint32_t, std::string> number()
    {
        // Each byte gives seven bits, and a clear top bit marks the last: 0x81 0x48 gives 1, then
        // 1 * 128 + 72 = 200.
        std::uint32_t value = 0;
        for (int byte = 0; byte < 4; ++byte) {
            if (at == data.size())
                return truncated();
            const std::uint8_t next = data[at++];
            value = value << 7 | (next & 0x7Fu);
            if ((next & 0x80u) == 0)
                return value;
        }
        return damaged("a number in it takes more than four bytes");
    }

    // Appends the track's events to `events`; the reason it cannot be read otherwise.
    std::string read(MidiFileEvents& events)
    {
        // The sum of the deltas so far. It has 64 bits because one delta can take 28, so sixteen
        // of the longest would already overflow 32.
        std::uint64_t tick = 0;
        std::uint8_t running = 0; // the status a data byte continues; none after a meta or sysex event
        while (at < data.size()) {
            const auto delta = number();
            if (const auto* reason = std::get_if<std::string>(&delta))
                return *reason;
            tick += std::get<std::uint32_t>(delta);
            // Taken before the event is decoded, so the end-of-track event counts too and silence
            // after the last note is kept in the length.
            events.endTick = std::max(events.endTick, tick);
            if (at == data.size())
                return truncated();
            // Only looked at here: a data byte must stay unread, as under running status it is the
            // event's first value. After 0x90 0x24 0x64, a delta and then 0x26 0x50 strike note
            // 0x26 on the same channel.
            std::uint8_t status = data[at];
            if ((status & 0x80u) != 0) {
                ++at;
            } else if (running != 0) {
                status = running;
            } else {
                return damaged("a data byte stands where an event should begin");
            }
            if (status < 0xF0) {
                running = status;
                const std::uint8_t kind = status & 0xF0u;
                // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
                // channel messages two. A wrong size would make the next delta start in the middle
                // of an event.
                const std::size_t size = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
                if (data.size() - at < size)
                    return truncated();
                const auto values = data.subspan(at, size);
                at += size;
                if (std::any_of(values.begin(), values.end(), [](std::uint8_t value) { return (value & 0x80u) != 0; }))
                    return damaged("an event's data byte is a status byte");
                // values[1] exists here, since a note-on has the size 2. Other channel messages
                // are passed over, but their deltas have already moved the tick.
                if (kind == 0x90 && values[1] > 0)
                    events.notes.push_back({.tick = tick,
                                            .channel = static_cast<std::uint8_t>(status & 0x0Fu),
                                            .note = values[0],
                                            .velocity = values[1]});
                continue;
            }
            running = 0;
            std::optional<std::uint8_t> metaType;
            if (status == 0xFF) {
                if (at == data.size())
                    return truncated();
                // Stays empty for a sysex event, so that none of the type comparisons below can
                // match one.
                metaType = data[at++];
            } else if (status != 0xF0 && status != 0xF7) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", status);
                return damaged(std::string("it holds a status byte (") + hex + ") that a file never holds");
            }
            const auto length = number();
            if (const auto* reason = std::get_if<std::string>(&length))
                return *reason;
            // Compared with what is left rather than added to `at`, so that subspan below is never
            // asked for more than the track holds.
            if (std::get<std::uint32_t>(length) > data.size() - at)
                return "an event in track " + std::to_string(track) + " has a length that runs past the end of the track";
            const auto body = data.subspan(at, std::get<std::uint32_t>(length));
            // Moves past the whole body, however much of it is used, so that an unknown type or a
            // longer body leaves the next delta in place.
            at += body.size();
            // A track whose data simply runs out between two events is accepted as well; the loop
            // then ends by itself.
            if (metaType == 0x2F)
                break; // the end of the track: what follows is no part of it
            // Three bytes, so 0x07 0xA1 0x20 is 500000 microseconds a quarter note, which is 120
            // beats a minute. A shorter body is passed over without refusing the file.
            if (metaType == 0x51 && body.size() >= 3)
                events.tempos.push_back({.tick = tick, .microsecondsPerQuarter = BigEndian(body.first(3))});
            // 6/8 comes as 6 and 3, since 2 to the power of 3 is 8. The bytes after these two are
            // not kept.
            if (metaType == 0x58 && body.size() >= 2)
                events.timeSignatures.push_back({.tick = tick, .numerator = body[0], .denominatorPower = body[1]});
        }
        return {};
    }
};

// Walks the chunks of a file of `size` bytes, read by `readAt(offset, bytes)` (false: a read failed,
// with the reason in `failure`).
template <typename ReadAt>
std::variant<MidiFileEvents, std::string> Walk(std::uint64_t size, ReadAt readAt, std::string& failure)
{
    auto readFailed = [&] { return "it cannot be read: " + failure; };
    std::array<std::uint8_t, 14> header{};
    // The few bytes are read although they cannot be a MIDI file, so that a failing read is
    // reported as such and not as a wrong kind of file.
    if (size < 4) {
        if (size > 0 && !readAt(0, std::span(header).first(static_cast<std::size_t>(size))))
            return readFailed();
        return std::string("it is not a MIDI file (one begins with \"MThd\")");
    }
    if (!readAt(0, std::span(header).first(4)))
        return readFailed();
    if (BigEndian(std::span(header).first(4)) != 0x4D546864) // "MThd"
        return std::string("it is not a MIDI file (one begins with \"MThd\")");
    if (size < header.size())
        return std::string("it is truncated: it ends inside its header");
    if (!readAt(4, std::span(header).subspan(4)))
        return readFailed();
    const std::uint32_t headerLength = BigEndian(std::span(header).subspan(4, 4));
    // Six bytes hold the three fields read below. A longer header is accepted, and its extra bytes
    // are skipped where the walk over the chunks begins.
    if (headerLength < 6)
        return std::string("it is damaged: its header is shorter than a MIDI file's");
    if (headerLength > size - 8)
        return std::string("its header's length runs past the end of the file");
    MidiFileEvents events;
    events.format = static_cast<int>(BigEndian(std::span(header).subspan(8, 2)));
    const std::uint32_t promisedTracks = BigEndian(std::span(header).subspan(10, 2));
    const std::uint32_t division = BigEndian(std::span(header).subspan(12, 2));
    if (events.format == 2)
        return std::string("it is a MIDI file of type 2 (patterns apart from each other), which Tamboro cannot import");
    if (events.format > 2)
        return "it is a MIDI file of type " + std::to_string(events.format) + ", which Tamboro does not know";
    if ((division & 0x8000u) != 0)
        return std::string("its timing is in SMPTE frames, which Tamboro cannot import");
    if (division == 0)
        return std::string("it is damaged: its timing is 0 ticks a quarter note");
    events.ticksPerQuarter = static_cast<int>(division);

    // One buffer for all tracks, overwritten by each. The events hold copies of their values and
    // no spans, so nothing points into it after read returns.
    std::vector<std::uint8_t> data;
    std::uint64_t at = 8 + std::uint64_t{headerLength};
    std::size_t eventBytes = 0;
    int tracks = 0;
    while (at < size) {
        std::array<std::uint8_t, 8> chunk{};
        if (size - at < chunk.size())
            return std::string("it is truncated: it ends inside a chunk's header");
        if (!readAt(at, chunk))
            return readFailed();
        const bool isTrack = BigEndian(std::span(chunk).first(4)) == 0x4D54726B; // "MTrk"
        const std::uint32_t length = BigEndian(std::span(chunk).subspan(4));
        at += chunk.size();
        if (length > size - at)
            return isTrack ? "track " + std::to_string(tracks + 1) + "'s length runs past the end of the file"
                           : std::string("a chunk's length runs past the end of the file");
        if (isTrack) {
            ++tracks;
            // The sum over the tracks is checked before the buffer grows, so a large track costs
            // neither memory nor reading. Chunks of other kinds do not count towards it.
            eventBytes += length;
            if (eventBytes > kMaxMidiEventBytes)
                return std::string("it holds more than 1 MiB of events, more than Tamboro imports");
            data.resize(length);
            if (!readAt(at, data))
                return readFailed();
            if (std::string reason = TrackReader{.data = data, .track = tracks}.read(events); !reason.empty())
                return reason;
        } // a chunk of another kind is skipped, as the format asks
        // Cannot pass `size`, as the length was checked against the rest; size - at therefore
        // stays valid in the next round.
        at += length;
    }
    // More tracks than promised are accepted. A file without any is refused even when its header
    // promises none.
    if (tracks < static_cast<int>(promisedTracks) || tracks == 0)
        return "it is truncated: its header promises " + std::to_string(promisedTracks) + " tracks, and it holds " +
               std::to_string(tracks);
    auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // Every track counts from tick 0, so the lists are ordered only within a track until now.
    // Stability keeps events of one tick in the order they were appended.
    std::stable_sort(events.notes.begin(), events.notes.end(), byTick);
    std::stable_sort(events.tempos.begin(), events.tempos.end(), byTick);
    std::stable_sort(events.timeSignatures.begin(), events.timeSignatures.end(), byTick);
    return events;
}

} // namespace

std::variant<MidiFileEvents, std::string> ParseMidiFile(std::span<const std::uint8_t> bytes)
{
    std::string failure;
    auto readAt = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        // Needs no bounds check of its own: Walk compares each offset and length with the size
        // before it reads.
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    };
    return Walk(bytes.size(), readAt, failure);
}

std::variant<MidiFileEvents, std::string> ReadMidiFile(const fs::path& file)
{
    std::error_code error;
    // Follows symbolic links, so a link to a regular file is read like the file itself.
    const fs::file_status status = fs::status(file, error);
    if (error)
        return error == std::errc::no_such_file_or_directory ? std::string("no such file") : "it cannot be read: " + error.message();
    if (fs::is_directory(status))
        return std::string("it is a folder, not a file");
    if (!fs::is_regular_file(status))
        return std::string("it is not a regular file"); // a pipe or a device might never end
    const std::uintmax_t size = fs::file_size(file, error);
    if (error)
        return "it cannot be read: " + error.message();
    // Opened by its own bytes: a name that is not UTF-8 is still the file's name.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(file.c_str(), "rbe"), &std::fclose);
    if (!input)
        return "it cannot be read: " + std::generic_category().message(errno);
    std::string failure;
    // Seeks before each read, because Walk jumps over chunks it does not want and over the rest of
    // a long header.
    auto readAt = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (::fseeko(input.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fread(out.data(), 1, out.size(), input.get()) != out.size()) {
            // The size was taken before the file was opened, so a short read without a stream
            // error means the file has lost bytes since.
            failure = std::ferror(input.get()) ? std::generic_category().message(errno) : "it grew shorter while it was read";
            return false;
        }
        return true;
    };
    return Walk(size, readAt, failure);
}
