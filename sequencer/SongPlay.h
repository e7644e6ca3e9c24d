#pragma once

#include "PatternFile.h"
#include "SequencerCore.h"

// A file's patterns and song as the sequencer plays them.

// A pattern's cells as the engine holds them.
PatternPlay PlayOf(const PatternCells& cells);

// Puts every pattern of `pattern` and its song into `play`, pattern `chosen` (from 0) as the chosen one;
// a file with a song plays it.
void PutPatterns(PlaySnapshot& play, const Pattern& pattern, int chosen);
// Puts the rows of `song` into `play`, each held to `patterns` patterns and to its repeats' range.
void PutSongRows(PlaySnapshot& play, const std::vector<SongEntry>& song, int patterns);

// Whether track 1..4 sounds anywhere the file plays: a checked step within the length of a pattern
// its song plays, or of the first pattern when it has no song.
bool TrackSounds(const Pattern& pattern, int track);
