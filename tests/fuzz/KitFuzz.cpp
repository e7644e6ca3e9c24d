// libFuzzer target: any bytes, read as a kit's drumkit.xml beside a few sample files. What the reader
// accepts must be a kit the engine can play as it is: every instrument with a layer, every number within
// its range, and every hit choosing a layer that exists.
#include "FuzzInput.h"

#include "sequencer/DrumKit.h"

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>

namespace {

bool Within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

bool Playable(const DrumKit& kit)
{
    if (kit.instruments.empty() || kit.instruments.size() > static_cast<std::size_t>(kMaxKitInstruments))
        return false;
    for (const KitInstrument& instrument : kit.instruments) {
        if (instrument.name.empty() || instrument.layers.empty() ||
            instrument.layers.size() > static_cast<std::size_t>(kMaxKitLayers))
            return false;
        if (!Within(instrument.volume, 0, kMaxKitVolume) || !Within(instrument.pan, -1, 1) ||
            !Within(instrument.gain, 0, kMaxKitGain) || !Within(instrument.pitchOffset, -kMaxKitPitch, kMaxKitPitch) ||
            instrument.midiOutNote < 0 || instrument.midiOutNote > 127 || instrument.muteGroup < -1)
            return false;
        for (const KitLayer& layer : instrument.layers) {
            if (!Within(layer.min, 0, 1) || !Within(layer.max, layer.min, 1) || !Within(layer.gain, 0, kMaxKitGain) ||
                !Within(layer.pitch, -kMaxKitPitch, kMaxKitPitch))
                return false;
            if (!std::isfinite(HitGain(instrument, layer, 1)) || !std::isfinite(HitSemitones(instrument, layer)))
                return false;
        }
        for (const double fraction : {0.0, 0.3, 0.5, 1.0}) {
            for (const std::uint32_t turn : {0u, 1u, 7u}) {
                const int layer = ChooseLayer(instrument, fraction, turn, turn / 8.0);
                if (layer < 0 || layer >= static_cast<int>(instrument.layers.size()))
                    return false;
            }
        }
    }
    for (const int group : KitChokeGroups(kit, {})) {
        if (group < 0 || group > 16)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile input;
    // The kit's folder is the input's: its drumkit.xml is a link to the input, beside the samples its
    // seeds name (their bytes do not matter: nothing is decoded when a kit is read).
    static const bool made = [] {
        for (const char* sample : {"a.wav", "b.wav", "c.flac"})
            std::ofstream(input.Beside(sample)) << "RIFF";
        return ::symlink("input", input.Beside("drumkit.xml").c_str()) == 0;
    }();
    if (!made)
        __builtin_trap();
    input.Write(data, size);

    auto read = ReadDrumKit(input.folder);
    if (auto* kit = std::get_if<DrumKit>(&read)) {
        if (!Playable(*kit))
            __builtin_trap();
        volatile std::size_t sink = MissingLayersMessage(*kit).size();
        (void)sink;
    } else if (std::get<std::string>(read).empty()) {
        __builtin_trap(); // a refusal always says why
    }
    return 0;
}
