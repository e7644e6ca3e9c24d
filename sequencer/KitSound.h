#pragma once

#include "Beat.h"
#include "DrumKit.h"
#include "SequencerCore.h"

#include "audio/RateConversion.h"
#include "audio/SampleSlot.h"

#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

// A kit track's sound as a load finds it: its kit, its instrument, and every layer's file and shape.
// Used by whoever loads the tracks (the window, the export), on their thread: it reads the file system.

// The kits one load reads, each at most once however many tracks play it, and what there is to say of
// them, each thing once.
class KitCache {
public:
    // `baseFolder` is where a kit named by a relative path, or beside the pattern, is found: the pattern
    // file's folder, or the working folder when there is none.
    explicit KitCache(std::filesystem::path baseFolder, std::vector<std::filesystem::path> searchFolders = KitSearchFolders());

    // The kit a track names, read the first time it (by any name) is asked for; on failure, why, in one
    // line: the reader's own for a folder that is not a kit, nothing for a kit that is not found.
    const std::variant<DrumKit, std::string>& kit(const std::string& name);
    // A kit's missing layer files, once for each kit read so far that misses some.
    const std::vector<std::string>& notices() const { return notices_; }

private:
    std::filesystem::path base_;
    std::vector<std::filesystem::path> search_;
    std::map<std::filesystem::path, std::variant<DrumKit, std::string>> kits_; // by their real folders
    std::vector<std::string> notices_;
};

// What a kit track loads: each layer of its instrument with the track's trim and its tune, plus the
// layer's pitch and the instrument's offset; and the table its hits choose a layer by.
struct KitTrackSound {
    std::vector<LayerSource> layers; // empty when the kit or the instrument cannot be had
    KitPlay play;
    // Why there is no sound, in one line without the track: `no kit "Rock" with an instrument "Crash"
    // was found`, or, when `unreadableKit`, the reader's line for the kit (the same for every track of it).
    std::string problem;
    bool unreadableKit = false;
};

// The sound of `track`, a track that plays a kit's instrument, tuned and trimmed as `shape` says.
KitTrackSound FindKitTrackSound(const BeatTrack& track, const audio::SoundShape& shape, KitCache& kits);

// What a track's sound goes by in the slot, so that a load can tell whether the slot holds it: its file,
// or its kit and instrument.
std::string SoundNameOf(const BeatTrack& track);
