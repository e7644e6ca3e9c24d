#pragma once
// A MIDI file as another program reads it: tests/read-midi-file.py, with python3-mido, prints what the
// file holds, and this parses its lines. Tests that use it define TAMBORO_READ_MIDI (the script's path).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

struct ReadMidiEvent {
    std::string kind;          // note_on, note_off, tempo, time_signature, other
    std::int64_t tick = 0;     // from the track's start
    std::vector<long> values;  // channel, note, velocity; microseconds; numerator, denominator, clocks, 32nds
    bool operator==(const ReadMidiEvent&) const = default;
};

struct ReadMidiTrack {
    std::string name;
    std::vector<ReadMidiEvent> events; // in the file's order, without the name and the end
    std::int64_t end = -1;             // the end of track's tick; -1 when it has none
};

struct ReadMidiFile {
    int status = -1; // the reader's: 0 read, 77 without mido, anything else a failure
    std::string problem;
    int type = -1;
    int ticksPerBeat = 0;
    std::vector<ReadMidiTrack> tracks;
};

inline std::ostream& operator<<(std::ostream& out, const ReadMidiEvent& event)
{
    out << event.kind << " @" << event.tick;
    for (const long value : event.values)
        out << ' ' << value;
    return out;
}

inline ReadMidiFile ReadWithMido(const std::filesystem::path& file)
{
    ReadMidiFile read;
    const std::string command = std::string("/usr/bin/python3 '") + TAMBORO_READ_MIDI + "' '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return read;
    std::string text;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, got);
    const int status = ::pclose(pipe);
    read.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (read.status != 0) {
        read.problem = text;
        return read;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "file") {
            words >> read.type >> read.ticksPerBeat;
        } else if (kind == "track") {
            read.tracks.emplace_back().name = line.size() > 6 ? line.substr(6) : "";
        } else if (!read.tracks.empty()) {
            ReadMidiEvent event{.kind = kind};
            words >> event.tick;
            if (kind == "end") {
                read.tracks.back().end = event.tick;
                continue;
            }
            for (long value; words >> value;)
                event.values.push_back(value);
            read.tracks.back().events.push_back(event);
        }
    }
    return read;
}
