#pragma once

#include "PatternShape.h"

#include <QString>

#include <array>

// What the pattern file's reader and writer share: its tag, the newest version, what the older
// versions could hold, and how a row of steps is spelled.
namespace pattern_file {

inline constexpr const char* kFormatTag = "tamboro-pattern";
inline constexpr int kVersion = 4;

// Versions 1 to 3 hold exactly kTrackCount tracks, and version 3 choke groups up to 4; a beat beyond
// either is written as version 4.
inline constexpr int kVersion3MaxChokeGroup = 4;

// A row of steps as 16 characters, x for a checked step and . for the others.
inline QString StepsText(const std::array<bool, kStepsPerRow>& steps)
{
    QString text;
    for (const bool checked : steps)
        text += checked ? u'x' : u'.';
    return text;
}

} // namespace pattern_file
