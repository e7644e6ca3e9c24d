// The kits Debian ships in hydrogen-data, read whole: GMRockKit's velocity layers and facts, and
// TR808EmulationKit's FLAC layers. Skips only where hydrogen-data is not installed.
#include "SystemKits.h"
#include "sequencer/DrumKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Holds the two installed kits to facts known about them: their counts, notes, pans and file
// types, which layer a velocity picks, and how they are listed and found by folder. Three tests
// read a kit whole through READ_SYSTEM_KIT, which declares `kit` as a reference into a result that
// lives until the test ends; the last goes through ListKits and FindKitFolder instead. The tests
// only read the disk and share no state, so they can run in any order. The figures follow the
// package's contents.
std::size_t LayerCount(const DrumKit& kit)
{
    std::size_t count = 0;
    for (const KitInstrument& instrument : kit.instruments)
        count += instrument.layers.size();
    return count;
}

TEST(SystemKits, GMRockKitHasEighteenInstrumentsOfEightySixLayers)
{
    // The macro expands to several statements and may leave the test by a skip, so it has to stand
    // directly in the test's body, never under an if without braces.
    READ_SYSTEM_KIT(kit, "GMRockKit");
    EXPECT_EQ(kit.name, "GMRockKit");
    EXPECT_EQ(kit.author, "Glen MacArthur / Sebastian Moors");
    EXPECT_EQ(kit.license, "GPL");
    EXPECT_EQ(kit.instruments.size(), 18u);
    EXPECT_EQ(LayerCount(kit), 86u);
    EXPECT_TRUE(kit.missingFiles.empty()) << MissingLayersMessage(kit);

    // The default beat's kick, snare and hi-hats find theirs by MIDI note.
    const struct {
        const char* name;
        int note;
        double pan;
    } facts[] = {{"Kick", 36, 0}, {"Stick", 37, -0.3}, {"Snare", 38, -0.3}, {"Hat Closed", 42, -0.52}, {"Hat Open", 46, -0.52},
                 {"Floor Tom", 41, 0.56}, {"Hat Semi-Open", 82, -0.52}};
    for (const auto& fact : facts) {
        SCOPED_TRACE(fact.name);
        const KitInstrument* instrument = FindInstrument(kit, fact.name);
        // Fatal, as the checks below dereference the pointer.
        ASSERT_NE(instrument, nullptr);
        EXPECT_EQ(instrument->midiOutNote, fact.note);
        EXPECT_DOUBLE_EQ(instrument->pan, fact.pan);
        EXPECT_EQ(instrument->muteGroup, -1);
        EXPECT_TRUE(instrument->applyVelocity);
        EXPECT_EQ(instrument->selection, SampleSelection::Velocity);
    }
    // Safe to dereference, since the loop has already asserted that "Snare" is there.
    EXPECT_NEAR(FindInstrument(kit, "Snare")->volume, 1.02155, 1e-9);
    // One entry per instrument, all zero. The parentheses matter: braces would make a list of two
    // values, 18 and 0.
    EXPECT_EQ(KitChokeGroups(kit, {}), std::vector<int>(18, 0));
}

TEST(SystemKits, GMRockKitsSnareSoundsSoftestToHardestByVelocity)
{
    READ_SYSTEM_KIT(kit, "GMRockKit");
    const KitInstrument* snare = FindInstrument(kit, "Snare");
    ASSERT_NE(snare, nullptr);
    ASSERT_EQ(snare->layers.size(), 5u);
    const struct {
        int velocity;
        Accent accent;
        const char* file;
    } hits[] = {{1, Accent::No, "Snare-Softest.wav"}, {20, Accent::No, "Snare-Softest.wav"},  {26, Accent::No, "Snare-Soft.wav"},
                {60, Accent::No, "Snare-Med.wav"},    {90, Accent::No, "Snare-Hard.wav"},     {100, Accent::No, "Snare-Hardest.wav"},
                {127, Accent::No, "Snare-Hardest.wav"}, {20, Accent::Yes, "Snare-Hardest.wav"}};
    // The accent alone can change the layer: velocity 20 picks Snare-Softest.wav without it and
    // Snare-Hardest.wav with it.
    for (const auto& hit : hits) {
        SCOPED_TRACE(hit.velocity);
        const int layer = ChooseLayer(*snare, VelocityFraction(hit.velocity, hit.accent), 0, 0);
        // A negative index has to stop the test here, as the cast below would turn it into a huge
        // subscript.
        ASSERT_GE(layer, 0);
        const KitLayer& chosen = snare->layers[static_cast<std::size_t>(layer)];
        // The layer holds the whole path, kit folder included, so it is compared with the joined
        // path and not the bare file name.
        EXPECT_EQ(chosen.file, kSystemKits / "GMRockKit" / hit.file);
        EXPECT_TRUE(fs::is_regular_file(chosen.file));
    }
}

TEST(SystemKits, TR808EmulationKitHasSixteenInstrumentsOfOneFlacEach)
{
    READ_SYSTEM_KIT(kit, "TR808EmulationKit");
    EXPECT_EQ(kit.name, "TR808EmulationKit");
    ASSERT_EQ(kit.instruments.size(), 16u);
    EXPECT_TRUE(kit.missingFiles.empty()) << MissingLayersMessage(kit);
    for (const KitInstrument& instrument : kit.instruments) {
        SCOPED_TRACE(instrument.name);
        ASSERT_EQ(instrument.layers.size(), 1u);
        EXPECT_EQ(instrument.layers[0].file.extension(), ".flac");
        EXPECT_TRUE(fs::is_regular_file(instrument.layers[0].file));
        // With a single layer, both the softest and the hardest hit must land on index 0; neither
        // may fall outside the layer's range.
        EXPECT_EQ(ChooseLayer(instrument, VelocityFraction(1, Accent::No), 0, 0), 0);
        EXPECT_EQ(ChooseLayer(instrument, VelocityFraction(127, Accent::No), 0, 0), 0);
    }
    EXPECT_EQ(FindInstrument(kit, "Kick Long")->midiOutNote, 35);
    EXPECT_EQ(FindInstrument(kit, "Open Hat")->midiOutNote, 46);
}

TEST(SystemKits, BothAreListedAndFoundByTheirFolderNames)
{
    if (!fs::exists(kSystemKits / "GMRockKit" / "drumkit.xml"))
        GTEST_SKIP() << "hydrogen-data is not installed (apt-get install hydrogen-data)";
    const std::vector<fs::path> search{kSystemKits};
    // The checks in the loop run only for folders that match, so an empty list would pass
    // unnoticed without these two flags.
    bool rock = false;
    bool emulation = false;
    for (const KitSummary& summary : ListKits(search)) {
        if (summary.folder == kSystemKits / "GMRockKit") {
            rock = true;
            EXPECT_EQ(summary.name, "GMRockKit");
            EXPECT_EQ(summary.instrumentCount, 18);
            EXPECT_EQ(summary.license, "GPL");
        } else if (summary.folder == kSystemKits / "TR808EmulationKit") {
            emulation = true;
            EXPECT_EQ(summary.instrumentCount, 16);
        }
    }
    EXPECT_TRUE(rock);
    EXPECT_TRUE(emulation);
    // The second argument is a path with no kits in it, so the match has to come from `search`.
    EXPECT_EQ(FindKitFolder("GMRockKit", "/nowhere", search), kSystemKits / "GMRockKit");
    EXPECT_EQ(FindKitFolder("TR808EmulationKit", "/nowhere", search), kSystemKits / "TR808EmulationKit");
}

} // namespace
