// The fourteen kits Debian ships in hydrogen-drumkits, three generations of drumkit.xml with and without
// the namespace, read whole: their empty slots dropped, Millo_MultiLayered2's missing files said, and the
// older generation's pans. Built where hydrogen-drumkits is installed (it is large, and no script
// installs it); skips if it has been removed since.
#include "SystemKits.h"
#include "sequencer/DrumKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;

// Reads the installed kits with ReadDrumKit and holds what comes back against numbers fixed here.
// The first test walks a table with a row for each kit, adding up layers and missing layers and
// comparing the totals; the second looks up named instruments in two kits to check pan, file and
// volume. ReadDrumKit returns either a DrumKit or an error text, so each test asserts which one it
// holds before taking the kit out. Nothing is written, and the tests share no state.
TEST(KitCollection, EveryKitReadsWithItsInstrumentsLayersAndMissingFiles)
{
    if (!fs::exists(kSystemKits / "BJA_Pacific" / "drumkit.xml"))
        GTEST_SKIP() << "hydrogen-drumkits is not installed";
    const struct {
        const char* folder;
        std::size_t instruments;
        std::size_t layers;
        std::size_t missing;
    } kits[] = {
        {"Audiophob", 14, 14, 0},          {"BJA_Pacific", 14, 86, 0},          {"ColomboAcousticDrumkit", 18, 31, 0},
        {"ElectricEmpireKit", 32, 32, 0},  {"ForzeeStereo", 27, 124, 0},        {"Gimme A Hand 1.0", 14, 70, 0},
        {"HardElectro1", 16, 16, 0},       {"Millo-Drums_v.1", 32, 32, 0},      {"Millo_MultiLayered2", 15, 66, 17},
        {"Millo_MultiLayered3", 13, 40, 0}, {"The Black Pearl 1.0", 22, 106, 0}, {"VariBreaks", 16, 16, 0},
        {"circAfrique v4", 27, 27, 0},     {"rumpf_kit_z01_h2", 82, 82, 0},
    };
    for (const auto& expected : kits) {
        SCOPED_TRACE(expected.folder);
        auto read = ReadDrumKit(kSystemKits / expected.folder);
        // On failure the variant holds the error text, which the message prints. The assertion
        // also ends the test here, before std::get<DrumKit> could throw on the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<DrumKit>(read)) << std::get<std::string>(read);
        const DrumKit& kit = std::get<DrumKit>(read);
        std::size_t layers = 0;
        for (const KitInstrument& instrument : kit.instruments) {
            EXPECT_FALSE(instrument.name.empty());
            EXPECT_FALSE(instrument.layers.empty());
            // Added up over the whole kit: BJA_Pacific's 14 instruments must come to 86 layers
            // between them.
            layers += instrument.layers.size();
        }
        EXPECT_EQ(kit.instruments.size(), expected.instruments);
        EXPECT_EQ(layers, expected.layers);
        // Counts layers, not files: several layers may name one absent file. Millo_MultiLayered2
        // has two such files, one used by 1 layer and the other by 16, which gives 17.
        std::size_t missing = 0;
        for (const MissingKitFile& file : kit.missingFiles)
            missing += static_cast<std::size_t>(file.layers);
        EXPECT_EQ(missing, expected.missing);
        EXPECT_EQ(MissingLayersMessage(kit).empty(), expected.missing == 0);
        if (expected.missing > 0) {
            EXPECT_EQ(MissingLayersMessage(kit), "Kit \"Millo_MultiLayered2\": 17 layer files are missing and not played: "
                                                 "misc_Cowbell.flac, emptySample.flac (16 layers)");
        }
    }
}

// Pan runs from negative for left to positive for right. In these rows it equals the right gain
// minus the left: 0.50 - 1 = -0.5, 1 - 0.20 = 0.8 and 1 - 0.40 = 0.6.
TEST(KitCollection, TheOlderGenerationsPansLeanAsTheirGainsSay)
{
    if (!fs::exists(kSystemKits / "ForzeeStereo" / "drumkit.xml"))
        GTEST_SKIP() << "hydrogen-drumkits is not installed";
    auto read = ReadDrumKit(kSystemKits / "ForzeeStereo"); // the namespaced older generation
    ASSERT_TRUE(std::holds_alternative<DrumKit>(read)) << std::get<std::string>(read);
    const DrumKit& kit = std::get<DrumKit>(read);
    const struct {
        const char* name;
        double pan;
    } pans[] = {
        {"Hi-Hat Closed (Paiste Alpha Metal edge 14\")", -0.5}, // pan_L 1, pan_R 0.50
        {"Ride (Custom, Zagrebin 22\")", 0.8},                  // pan_L 0.20, pan_R 1
        {"Tom Low (Tama Superstar 16\")", 0.6},                 // pan_L 0.40, pan_R 1
    };
    for (const auto& expected : pans) {
        SCOPED_TRACE(expected.name);
        const KitInstrument* instrument = FindInstrument(kit, expected.name);
        ASSERT_NE(instrument, nullptr);
        // The pan may be computed from decimal gains, so a tiny rounding error is let through.
        EXPECT_NEAR(instrument->pan, expected.pan, 1e-9);
    }
    // The oldest generation: one bare file each, over every velocity.
    auto oldest = ReadDrumKit(kSystemKits / "HardElectro1");
    ASSERT_TRUE(std::holds_alternative<DrumKit>(oldest)) << std::get<std::string>(oldest);
    const KitInstrument* snare = FindInstrument(std::get<DrumKit>(oldest), "Snare");
    ASSERT_NE(snare, nullptr);
    ASSERT_EQ(snare->layers.size(), 1u);
    // The layer's file is the full path inside the kit's folder, not the bare name.
    EXPECT_EQ(snare->layers[0].file, kSystemKits / "HardElectro1" / "PowR_SN_1.flac");
    EXPECT_DOUBLE_EQ(snare->volume, 0.88);
}

} // namespace
