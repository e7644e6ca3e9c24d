#pragma once

#include "PatternFile.h"

#include "platform/FileReplacement.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// How an export reports its progress and learns that it should stop, and the file its pattern came
// from; all optional. The callbacks are called on the exporting thread.
struct ExportControl {
    std::function<void(double fraction)> progressed; // 0 to 1
    const std::atomic<bool>* cancelled = nullptr;    // true: stop, write nothing
    std::filesystem::path patternFile;               // never written over, as the pattern's sounds are not
};

// What ExportPattern returns when it was cancelled.
inline constexpr const char* kExportCancelled = "the export was cancelled";

// Renders a pattern offline, through the same mixer that plays it live, into a WAV file (16-bit PCM)
// or, by its extension, a FLAC file, at 48 kHz stereo: `loops` passes through the file's song from row
// 1, or through its first pattern when it has no song, from step 0, each step on round(n ×
// framesPerStep) with every hit of it (those a roll or a late nudge puts past the last pass's end too),
// then the tail: every sound still playing, to its own end. The
// file lasts an hour at most, tail included. It is rendered a block at a time straight into the file, so
// memory does not grow with its length. The same pattern always gives the same bytes. The file is
// written atomically, as patterns are: a failure or a cancel leaves the old file and no temporary one.
// Returns what failed, in one line, or nothing on success: a sound that cannot be loaded fails the
// export, since a silent track must not pass unnoticed in a file meant for others. A track that
// WaitsForASound is silent.
std::string ExportPattern(const Beat& pattern, const std::filesystem::path& output, int loops,
                          const ExportControl& control = {});

// Why an export may not write `output`: it is the pattern file (`patternFile`, empty for none) or one of
// the tracks' sound files, which writing over would destroy what the beat is made from. Links are
// followed, and a hard link is the same file. Nothing when it may be written.
std::string OverwritesItsSource(const Beat& pattern, const std::filesystem::path& patternFile,
                                const std::filesystem::path& output);

// One rendering of an export's run: its file, and whom it hears: every track (0, the mix) or track
// `alone` by itself, after its level, pan, mute and solo. The tracks of its choke group still play,
// unheard, so that they cut it as they do in the mix.
struct ExportTake {
    std::filesystem::path output;
    int alone = 0;
};

// As ExportPattern, for several takes of the same run rendered one after another from one load of the
// sounds: each is written to its own replacement, one in `files` for each take, and left uncommitted so
// that the caller commits them together. Every take after the first lasts exactly as long as the first,
// cut or padded with silence. On a failure or a cancel `files` is empty: nothing was written.
std::string RenderExportTakes(const Beat& pattern, std::span<const ExportTake> takes, int loops, const ExportControl& control,
                              std::vector<std::unique_ptr<platform::FileReplacement>>& files);

// Why `loops` passes of `pattern` give nothing to export (a zero length or tempo, a tempo that gives
// no steps, more than an hour), in the words ExportPattern uses; nothing when they can be exported.
std::string ExportRefusal(const Beat& pattern, int loops);

inline constexpr int kExportRate = 48000;
inline constexpr int kDefaultExportLoops = 4;     // passes through a pattern
inline constexpr int kDefaultSongExportLoops = 1; // passes through a song
