#pragma once

#include "Beat.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

// A beat's .tamboro file (JSON, UTF-8): the reader and the writer.

// Files larger than this are refused unread.
inline constexpr std::uintmax_t kMaxPatternFileBytes = 1024 * 1024;

// Reads a .tamboro file. A relative sound file is relative to the folder the pattern file really lies
// in (links followed) or, when it is not there, found in the first of `kitFolders` that holds it; it
// comes back as a full path. A kit's folder given as a path is relative to that folder too and comes
// back in full; a kit's bare name comes back as it is, to be looked up where kits are kept, unless a kit
// of that name lies beside the pattern file (then in full). On failure, the reason in words ("not a
// Tamboro pattern", "track 3: steps must be 16 characters of x and .", ...), for a box that also names
// the file.
std::variant<Beat, std::string> ReadPattern(const std::filesystem::path& file,
                                            const std::vector<std::filesystem::path>& kitFolders = {});

// A beat whose feel, mix and MIDI are all at their defaults is written as version 1, byte for byte
// as before they existed; any other as version 2, which adds "swing", "accent" and "accent_db" at the
// top and "level_db", "pan", "mute" and "solo" to each track, and, only where they differ from the
// defaults, "midi_clock" at the top and "midi_note" to a track. A beat of several patterns, or with a
// song, or with a step's value other than its default, or a choke, tune or trim, is version 3: its
// "patterns" each hold a length, four tracks' steps and, where any step is accented, an accent row, and
// its "song" the rows, patterns numbered from 1; the tracks keep only their files and the version 2
// keys, written as version 2 writes them. A pattern's track has "velocity", "probability", "condition",
// "nudge" and "ratchet" beside its steps, each written only where a value differs from its default, and
// "seed" is written where a chance is below 100. A beat of other than four tracks, or with a track's
// own name or length, a kit's instrument, a humanize or a choke group past 4, is version 4: version 3 with
// 1 to kMaxTracks tracks (every pattern as many), "kit" and "instrument" instead of "file" on a track that
// plays a kit's instrument (a bare kit name as it is, a kit's folder as a sound's path is written), "name"
// on a track where it is not its sound's (its instrument's, or its file's stem), "midi_note" where it is
// not the track's DefaultMidiNote, "length" on a pattern's track where it is not the pattern's, and
// "humanize_ms" and "humanize_velocity" at the top where they are not 0.
// Writes `beat` to `file` atomically (see platform::FileReplacement): a failure leaves the old file
// as it was, and a link stays a link to the file it names. Sound paths are written as SoundPathToWrite
// gives them. A file name is bytes: a byte that is not part of UTF-8 is written as the JSON escape
// "\udc80" to "\udcff" (0x80 to 0xFF), which ReadPattern turns back into that byte. Returns the reason
// on failure, nothing on success.
std::string WritePattern(const Beat& beat, const std::filesystem::path& file,
                         const std::filesystem::path& workingFolder,
                         const std::vector<std::filesystem::path>& kitFolders = {});
