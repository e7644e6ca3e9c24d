#pragma once

#include "PatternShape.h"

#include <QString>

#include <array>

// What the pattern file's reader and writer share: its tag, the newest version, and how a row of steps
// is spelled.
namespace pattern_file {

inline constexpr const char* kFormatTag = "tamboro-pattern";
inline constexpr int kVersion = 3;

// A row of steps as 16 characters, x for a checked step and . for the others.
inline QString StepsText(const std::array<bool, kStepsPerRow>& steps)
{
    QString text;
    for (const bool checked : steps)
        text += checked ? u'x' : u'.';
    return text;
}

} // namespace pattern_file
