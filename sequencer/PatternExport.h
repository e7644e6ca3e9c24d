#pragma once

#include "PatternFile.h"

#include <filesystem>
#include <string>

// Renders a pattern offline, through the same mixer that plays it live, into a WAV file (16-bit PCM)
// or, by its extension, a FLAC file, at 48 kHz stereo: `loops` passes through the pattern from step 0,
// each step on round(n × framesPerStep), then the tail of the sounds still ringing. The same pattern
// always gives the same bytes. The file is written atomically, as patterns are.
// Returns what failed, in one line, or nothing on success: a sound that cannot be loaded fails the
// export, since a silent track must not pass unnoticed in a file meant for others.
std::string ExportPattern(const Pattern& pattern, const std::filesystem::path& output, int loops);

// Why `loops` passes of `pattern` give nothing to export (a zero length or tempo, a tempo that gives
// no steps, more than an hour), in the words ExportPattern uses; nothing when they can be exported.
std::string ExportRefusal(const Pattern& pattern, int loops);

inline constexpr int kExportRate = 48000;
inline constexpr int kDefaultExportLoops = 4;
