#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/wait.h>

// The MIDI files the import tests open, written by tests/midi_fixtures.py with python3-mido (Debian's
// own Python, where that package puts it) into `folder`. Nothing on success; why not otherwise, with
// `skip` set when python3-mido is missing.
inline std::optional<std::string> WriteMidiFixtures(const std::filesystem::path& folder, bool& skip)
{
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string command = python + " '" + TAMBORO_MIDI_FIXTURES + "' '" + folder.string() + "'";
    const int status = std::system(command.c_str());
    skip = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    if (skip)
        return "python3-mido is not installed (apt-get install python3-mido)";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return command + " failed with status " + std::to_string(status);
    return std::nullopt;
}

// In a fixture's SetUp or a test's body: writes the fixtures into `folder`, skips the test where
// python3-mido is missing, and fails it where they could not be written.
#define WRITE_MIDI_FIXTURES_OR_SKIP(folder)                                                               \
    do {                                                                                                   \
        bool skip_ = false;                                                                                \
        if (const auto missing_ = WriteMidiFixtures(folder, skip_)) {                                      \
            if (skip_)                                                                                     \
                GTEST_SKIP() << *missing_;                                                                 \
            FAIL() << *missing_;                                                                           \
        }                                                                                                  \
    } while (false)
