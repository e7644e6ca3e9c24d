#pragma once

// The pattern the sequencer steps through: four tracks of sixteen audible steps.
inline constexpr int kTrackCount = 4;
inline constexpr int kStepsPerRow = 16;
