#pragma once

#include "sequencer/SequencerCore.h"

#include <initializer_list>
#include <utility>

// The cells with each (track, step) listed checked.
inline CellRows CellsChecked(std::initializer_list<std::pair<int, int>> cells)
{
    CellRows rows{};
    for (const auto& [track, step] : cells)
        CheckCell(rows, track, step);
    return rows;
}
