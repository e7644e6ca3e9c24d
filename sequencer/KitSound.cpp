/*
 * Turns the kit and instrument a track names into layer files with their tuning, or into one line
 * saying why there is no sound. FindKitTrackSound asks the KitCache for the kit, which finds its
 * folder and reads it on the first request, then looks up the instrument and shapes its layers. An
 * empty reason from the cache means not found, and the caller words that message itself.
 */
#include "KitSound.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

KitCache::KitCache(fs::path baseFolder, std::vector<fs::path> searchFolders)
    : base_(std::move(baseFolder)), search_(std::move(searchFolders))
{
}

const std::variant<DrumKit, std::string>& KitCache::kit(const std::string& name)
{
    // Static because a reference to it is returned. Nothing is stored for such a name, so asking
    // again searches again.
    static const std::variant<DrumKit, std::string> kNotFound = std::string();
    fs::path folder = FindKitFolder(name, base_, search_);
    // A path to a folder that holds no kit is the reader's to explain; a name found nowhere is not.
    if (folder.empty() && name.find('/') != std::string::npos) {
        const fs::path named = fs::path(name).is_absolute() ? fs::path(name) : base_ / name;
        if (std::error_code error; fs::is_directory(named, error))
            folder = named;
    }
    if (folder.empty())
        return kNotFound;
    // One kit named two ways (its name, its path) is still read once.
    std::error_code error;
    const fs::path real = fs::weakly_canonical(folder, error);
    const fs::path key = error ? folder.lexically_normal() : real;
    // Failed reads are kept too, so a broken kit gives the same reason without being read again.
    if (const auto known = kits_.find(key); known != kits_.end())
        return known->second;
    std::variant<DrumKit, std::string> read = ReadDrumKit(folder);
    if (const auto* kit = std::get_if<DrumKit>(&read)) {
        if (std::string missing = MissingLayersMessage(*kit); !missing.empty())
            notices_.push_back(std::move(missing));
    }
    // A map's elements stay put as others are added, so references handed out earlier remain
    // valid.
    return kits_.emplace(key, std::move(read)).first->second;
}

KitTrackSound FindKitTrackSound(const BeatTrack& track, const audio::SoundShape& shape, KitCache& kits)
{
    KitTrackSound sound;
    const auto& read = kits.kit(track.kit);
    if (const auto* reason = std::get_if<std::string>(&read); reason != nullptr && !reason->empty()) {
        sound.problem = *reason;
        sound.unreadableKit = true;
        return sound;
    }
    const auto* kit = std::get_if<DrumKit>(&read);
    const KitInstrument* instrument = kit != nullptr ? FindInstrument(*kit, track.instrument) : nullptr;
    if (instrument == nullptr) {
        sound.problem = "no kit \"" + track.kit + "\" with an instrument \"" + track.instrument + "\" was found";
        return sound;
    }
    sound.play = KitPlayOf(*instrument);
    // Only the first layerCount layers are taken, in order, so index i means the same layer here
    // and in the instrument.
    for (int i = 0; i < sound.play.layerCount; ++i) {
        const KitLayer& layer = instrument->layers[static_cast<std::size_t>(i)];
        audio::SoundShape tuned = shape;
        // The sum can leave the range though the track's tune is within it: at kMaxTune, a layer 2
        // semitones up stays at kMaxTune.
        tuned.tune = std::clamp(shape.tune + HitSemitones(*instrument, layer), -audio::kMaxTune, audio::kMaxTune);
        sound.layers.push_back({.path = layer.file.string(), .shape = tuned});
    }
    return sound;
}

std::string SoundNameOf(const BeatTrack& track)
{
    if (!PlaysKit(track))
        return track.file;
    return "kit \"" + track.kit + "\", instrument \"" + track.instrument + "\"";
}
