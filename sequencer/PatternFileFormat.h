#pragma once

#include "PatternShape.h"

#include <QString>

#include <array>
#include <cstddef>
#include <string>

// What the pattern file's reader and writer share: its tag, the newest version, what the older
// versions could hold, and how a row of steps is spelled.
namespace pattern_file {

inline constexpr const char* kFormatTag = "tamboro-pattern";
inline constexpr int kVersion = 4;

// Versions 1 to 3 hold exactly kTrackCount tracks, and version 3 choke groups up to 4; a beat beyond
// either is written as version 4.
inline constexpr int kVersion3MaxChokeGroup = 4;

// The longest kit or instrument a version 4 track names, in bytes: the longest path Linux opens.
inline constexpr std::size_t kMaxKitNameBytes = 4095;

// Why a track's kit or instrument cannot be read (after the track's place), in the reader's and the
// writer's words.
inline std::string KitReason()
{
    return "kit must be a kit's name or the path to its folder (1 to " + std::to_string(kMaxKitNameBytes) + " bytes)";
}
inline std::string InstrumentReason()
{
    return "instrument must be the name of one of its kit's instruments (1 to " + std::to_string(kMaxKitNameBytes) + " bytes)";
}

// A kit named without a folder: one looked up by name where kits are kept, not a path.
inline bool IsBareKitName(const std::string& kit)
{
    return kit.find('/') == std::string::npos && kit != "." && kit != "..";
}

// A row of steps as 16 characters, x for a checked step and . for the others.
inline QString StepsText(const std::array<bool, kStepsPerRow>& steps)
{
    QString text;
    for (const bool checked : steps)
        text += checked ? u'x' : u'.';
    return text;
}

} // namespace pattern_file
