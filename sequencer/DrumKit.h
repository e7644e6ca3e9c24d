#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Drum kits in the drumkit.xml format other drum programs keep their kits in: a folder of sample files
// and a drumkit.xml that names them. This reads a kit into plain data, finds the kits on this machine,
// and holds the pure rules a hit of a kit's instrument follows (which layer, how loud, how high). Nothing
// here loads audio; the engine loads every layer of an instrument when the sounds load.
//
// Three generations of drumkit.xml are read alike: the newest, whose instrument holds instrumentComponent
// elements of layers (only the first component is read); the older, whose instrument holds its layers
// directly and its pan as pan_L/pan_R; and the oldest, whose instrument names one bare filename (one
// layer over all velocities). With or without the format's XML namespace; "licence" counts as "license".
//
// Thread rule: ReadDrumKit, ListKits and FindKitFolder touch the file system and may take a while for a
// large folder; call them off the audio thread (a worker, or the window's thread). ChooseLayer, HitGain
// and HitSemitones are pure, allocate nothing and may be called on the note path.

// How an instrument chooses among several layers that all hold a hit's velocity.
enum class SampleSelection {
    Velocity,   // the first of them, in the file's order
    RoundRobin, // in turn, by a counter the caller keeps
    Random,     // by a draw the caller makes
};

// The file that makes a folder a kit.
inline constexpr const char* kKitFileName = "drumkit.xml";

// What a number in a kit may be; a value outside its range is held to it.
inline constexpr double kMaxKitVolume = 2.0; // twice as loud: +6 dB, the top of a track's level
inline constexpr double kMaxKitGain = 5.0;
inline constexpr double kMaxKitPitch = 24.0; // semitones either way, for a layer's pitch and an instrument's offset
// What is read of a kit at most; instruments and layers past these are ignored, and a drumkit.xml larger
// than this is refused unread.
inline constexpr int kMaxKitInstruments = 256;
inline constexpr int kMaxKitLayers = 64;
inline constexpr std::uintmax_t kMaxKitFileBytes = 16 * 1024 * 1024;

// One sample of an instrument, played for velocities from min to max.
struct KitLayer {
    std::filesystem::path file; // a full path; the file exists when the kit is read
    double min = 0;             // 0 to max: the velocity as a fraction of 127
    double max = 1;             // min to 1
    double gain = 1;            // 0 to kMaxKitGain
    double pitch = 0;           // semitones, -kMaxKitPitch to kMaxKitPitch
};

// One instrument of a kit: what becomes a track's sound, level, pan, note, choke and name.
struct KitInstrument {
    int id = 0;       // the kit's own number for it
    std::string name; // never empty: a nameless instrument is named after its first layer's file
    double volume = 1;       // 0 to kMaxKitVolume, as a linear factor: the track's level when chosen
    double pan = 0;          // -1 (left) to 1 (right): the track's pan when chosen
    double gain = 1;         // 0 to kMaxKitGain, on every hit
    double pitchOffset = 0;  // semitones, -kMaxKitPitch to kMaxKitPitch, on every hit
    int midiOutNote = 36;    // 0 to 127: the track's MIDI note when chosen (36 + id where the kit gives none)
    int muteGroup = -1;      // -1: none; 0 or more: the instruments of one group choke each other
    bool applyVelocity = true; // false: every hit at the layer's own gain, whatever the step's velocity
    SampleSelection selection = SampleSelection::Velocity;
    std::vector<KitLayer> layers; // never empty, in the file's order
};

// A layer file a kit names that is not there, and how many of its layers name it.
struct MissingKitFile {
    std::string name; // as the kit names it
    int layers = 1;
    bool operator==(const MissingKitFile&) const = default;
};

// A kit as read: only the instruments that have a sound to play, in the file's order.
struct DrumKit {
    std::filesystem::path folder; // the folder that holds drumkit.xml
    std::string name;             // the kit's own name; its folder's name when it gives none
    std::string author;
    std::string license;
    std::vector<KitInstrument> instruments; // never empty
    // The layer files the kit names that are not there, each once, in the file's order. Their layers are
    // skipped, and an instrument left with no layer is dropped. MissingLayersMessage says it once.
    std::vector<MissingKitFile> missingFiles;
};

// Reads the kit in `folder` (or the drumkit.xml named). Empty instruments (no layer, often no name:
// the slots some kits keep up to 32) are dropped without a word; layers outside 0..1 are held to it, a
// layer whose min is above its max is dropped, and a number that is not one (NaN, text) takes its
// field's default (1 for a volume or gain, 0 otherwise). On failure, one line for a box that names the
// file and says why: "/kits/x/drumkit.xml: not a kit (it is not XML: ... at line 3, column 7)", "... (its
// root element is <song>, not <drumkit_info>)", "/kits/x: not a kit (it holds no drumkit.xml)", "... (no
// instrument has a sound: 3 layer files are missing)".
std::variant<DrumKit, std::string> ReadDrumKit(const std::filesystem::path& folder);

// The message for the layer files a kit misses, for the caller to show once: empty when none are
// missing, else "Kit "X": 17 layer files are missing and not played: empty.flac (16 layers), bell.flac".
std::string MissingLayersMessage(const DrumKit& kit);

// The first instrument of `kit` by that name (exactly as the kit spells it), or nullptr.
const KitInstrument* FindInstrument(const DrumKit& kit, std::string_view name);

// Where kits are looked for, in the order a kit's name is looked up (the user's own copies before the
// system's): $XDG_DATA_HOME/tamboro/kits, $XDG_DATA_HOME/hydrogen/drumkits ($XDG_DATA_HOME being
// ~/.local/share when unset or not absolute), ~/.hydrogen/data/drumkits, /usr/share/hydrogen/data/drumkits.
// Folders that do not exist are listed too.
std::vector<std::filesystem::path> KitSearchFolders();

// A kit as the Kits window lists it.
struct KitSummary {
    std::string name;
    int instrumentCount = 0; // the instruments that make a track: those with a layer whose file is there
    std::string author;
    std::string license;
    std::filesystem::path folder;
};

// Every kit in the folders searched: each folder in them that holds a readable drumkit.xml, sorted by
// name (case aside), a kit found twice listed twice in search order. An unreadable kit is left out.
std::vector<KitSummary> ListKits(const std::vector<std::filesystem::path>& searchFolders = KitSearchFolders());

// The folder of the kit a pattern file names by `kit`, as pattern files find their sounds: an absolute
// path as it is; a relative path relative to `baseFolder` (the pattern file's folder); a bare name
// beside `baseFolder` when a kit is there, else the first folder of that name in `searchFolders` that
// holds a drumkit.xml. Empty when no kit is found.
std::filesystem::path FindKitFolder(const std::string& kit, const std::filesystem::path& baseFolder,
                                    const std::vector<std::filesystem::path>& searchFolders = KitSearchFolders());

// Whether a hit is accented. An accented hit chooses its layer as velocity 127 (its loudness above its
// track is still the accent's, which the caller applies as for any track).
enum class Accent { No, Yes };

// The velocity a hit chooses its layer by, as a fraction: velocity / 127 (1 to 127, held), 1 when accented.
double VelocityFraction(int velocity, Accent accent);

// The layer (an index into instrument.layers) a hit at `fraction` (0 to 1, as VelocityFraction gives)
// plays. The layers whose min..max holds the fraction are the candidates; at an edge two layers share, the
// higher one alone (the one that starts there). When no layer holds it, the nearest layers are (in a gap
// between two, the one above). Among several candidates, the instrument's selection chooses: Velocity the
// first; RoundRobin the (turn mod count)th, `turn` being a counter the caller keeps for each track from the
// run's start and adds one to after each hit; Random the (draw × count)th, `draw` in [0, 1) drawn by the
// caller from the beat's seed as chances are, so that an export sounds the same each time. -1 for an
// instrument without layers. Real time: no allocation, no locks.
int ChooseLayer(const KitInstrument& instrument, double fraction, std::uint32_t turn, double draw);

// ChooseLayer's rules over any layers that hold a `min` and a `max` (a KitInstrument's, or the table a
// played snapshot keeps of them), for an instrument choosing by `selection`.
template <class Layer>
int ChooseLayerOf(std::span<const Layer> layers, SampleSelection selection, double fraction, std::uint32_t turn, double draw)
{
    // Real time: no allocation, no locks.
    if (layers.empty())
        return -1;
    const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    const auto distance = [f](const Layer& layer) {
        const double min = layer.min;
        const double max = layer.max;
        return f < min ? min - f : f > max ? f - max : 0.0;
    };
    double nearest = distance(layers.front());
    for (const Layer& layer : layers)
        nearest = std::min(nearest, distance(layer));
    // Among the nearest, those that lie higher win: at a shared edge the layer that starts there, in a gap
    // the layer above.
    const auto higher = [f, nearest](const Layer& layer) {
        const double min = layer.min;
        const double max = layer.max;
        return nearest == 0 ? !(max == f && min < f) : min > f;
    };
    std::size_t candidates = 0;
    std::size_t higherCandidates = 0;
    for (const Layer& layer : layers) {
        if (distance(layer) != nearest)
            continue;
        ++candidates;
        if (higher(layer))
            ++higherCandidates;
    }
    const bool onlyHigher = higherCandidates > 0;
    const std::size_t count = onlyHigher ? higherCandidates : candidates;

    std::size_t chosen = 0;
    switch (selection) {
    case SampleSelection::Velocity:
        break;
    case SampleSelection::RoundRobin:
        chosen = turn % count;
        break;
    case SampleSelection::Random: {
        const double d = std::isnan(draw) ? 0 : std::clamp(draw, 0.0, 1.0);
        chosen = std::min(count - 1, static_cast<std::size_t>(d * static_cast<double>(count)));
        break;
    }
    }
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (distance(layers[i]) != nearest || (onlyHigher && !higher(layers[i])))
            continue;
        if (chosen == 0)
            return static_cast<int>(i);
        --chosen;
    }
    return 0; // not reached: there are `count` candidates
}

// A hit's gain over its track's level: the layer's gain times the instrument's, times `velocityGain`
// (the step's velocity law as the engine reckons it for any sound, GainOfVelocity and humanize) unless the
// instrument does not apply velocity. The track's level, its pan and the accent are the caller's.
double HitGain(const KitInstrument& instrument, const KitLayer& layer, double velocityGain);

// A hit's pitch over its track's tune, in semitones: the layer's pitch plus the instrument's offset
// (-2 × kMaxKitPitch to 2 × kMaxKitPitch). The caller adds the track's tune and holds the sum to what
// its resampler takes.
double HitSemitones(const KitInstrument& instrument, const KitLayer& layer);

// The choke group (1 to kMaxChokeGroup, 0: none) of each instrument of `kit`, in its order: each distinct
// muteGroup of the kit gets the next group from 1 up that is not in `usedGroups` (the beat's tracks that
// stay) nor given already, in the order the kit first names them. When the groups run out, the rest get none.
std::vector<int> KitChokeGroups(const DrumKit& kit, std::span<const int> usedGroups);
