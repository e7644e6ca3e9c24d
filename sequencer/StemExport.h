#pragma once

#include "PatternExport.h"

#include <filesystem>
#include <string>
#include <vector>

// One stem of an export: a track heard alone, and the file it is written to.
struct Stem {
    int track = 0; // from 1
    std::filesystem::path file;
};

inline constexpr std::size_t kMaxStemNameBytes = 100;

// A track's name as part of a file name: ASCII letters, digits, '-', '_' and '.' kept, any other
// character (a multi-byte one as one) '_'; never empty, never starting with '.', at most
// kMaxStemNameBytes.
std::string FileSafeName(const std::string& name);

// The stems an export of `pattern` to `output` writes beside it, in track order: one for each track
// heard in the export (it sounds, it has a sound, and its mix leaves it audible: not muted, not left out
// by another's solo, not at level off), named OUT-NN-NAME.EXT from `output` ("out.wav" gives
// "out-01-kick.wav").
std::vector<Stem> StemsOf(const Beat& pattern, const std::filesystem::path& output);

// ExportPattern's mix to `output`, and beside it each of StemsOf(pattern, output): the track alone after
// its level, pan, mute and solo, the others still playing unheard so that chokes act as in the mix,
// padded to the mix's length. Where the mix stays below the bus's knee the stems sum to it. The sounds
// load once for the whole set, and the set is written atomically: every file or none, old files of the
// same names left as they were. Returns what failed, in one line, or nothing on success.
std::string ExportStems(const Beat& pattern, const std::filesystem::path& output, int loops,
                        const ExportControl& control = {});
