// Drum kits from a drumkit.xml of each generation, written by the test: what is read of an instrument and
// its layers, what is skipped and said, what is refused and why; the layer a hit chooses; its gain, pitch
// and choke group; and where kits are found.
#include "sequencer/DrumKit.h"

#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The parent folders are made first, so a sample or kit may be written into a folder that does not
// exist yet. The stream is a temporary that closes at the end of its statement, so the whole text
// is on disk before the caller reads it.
void WriteFile(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A kit folder holding `xml` as its drumkit.xml and each of `samples` (their bytes do not matter here:
// nothing is decoded when a kit is read).
fs::path MakeKit(const fs::path& folder, const std::string& xml, const std::vector<std::string>& samples)
{
    // An empty `xml` still creates the file, and the kit's folder with it. The oversized kit
    // further down relies on that, because it resizes the file afterwards.
    WriteFile(folder / "drumkit.xml", xml);
    // A file that the XML names but this list leaves out is how a test makes a missing layer.
    for (const std::string& sample : samples)
        WriteFile(folder / sample, "RIFF");
    return folder;
}

// Unwraps the result of ReadDrumKit, which holds either a kit or the reason for refusing it. A
// refusal is recorded as a failure that does not stop the test, because the fatal macros cannot be
// used in a function that returns a value. The caller then goes on with an empty kit, so a test
// that indexes the instruments has to assert their number first.
DrumKit ReadOrFail(const fs::path& folder)
{
    auto read = ReadDrumKit(folder);
    if (auto* reason = std::get_if<std::string>(&read)) {
        ADD_FAILURE() << *reason;
        return {};
    }
    // The variant is a local about to go, so the kit is moved out of it instead of copied.
    return std::get<DrumKit>(std::move(read));
}

// Finds an instrument by name and returns a reference into `kit`, which must therefore outlive the
// result; a temporary kit would leave it dangling once the statement ends.
const KitInstrument& Instrument(const DrumKit& kit, const char* name)
{
    // Static, so that there is something valid to refer to after a failed search. The failure is
    // recorded and the test's later checks run against this blank instrument.
    static const KitInstrument none;
    const KitInstrument* found = FindInstrument(kit, name);
    if (found == nullptr) {
        ADD_FAILURE() << "no instrument " << name;
        return none;
    }
    return *found;
}

// Reduces the layers to their bare file names in layer order, so one comparison shows which layers
// were kept, which were dropped and how they are ordered. The folder part is lost here and is
// checked apart.
std::vector<std::string> LayerFiles(const KitInstrument& instrument)
{
    std::vector<std::string> files;
    for (const KitLayer& layer : instrument.layers)
        files.push_back(layer.file.filename().string());
    return files;
}

// The newest generation, with the format's namespace: layers in instrument components, of which only the
// first plays.
constexpr const char* kNewestKit = R"(<?xml version="1.0" encoding="UTF-8"?>
<drumkit_info xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns="http://www.hydrogen-music.org/drumkit">
 <name>Newest</name>
 <author>A. Drummer</author>
 <info>&lt;p>Recorded in a barn.&lt;/p></info>
 <license>CC0</license>
 <componentList><drumkitComponent><id>0</id><name>Main</name><volume>1</volume></drumkitComponent></componentList>
 <instrumentList>
  <instrument>
   <id>0</id>
   <name>Kick</name>
   <volume>0.8</volume>
   <pan>-0.25</pan>
   <pitchOffset>1.5</pitchOffset>
   <gain>1.2</gain>
   <applyVelocity>false</applyVelocity>
   <muteGroup>-1</muteGroup>
   <midiOutNote>35</midiOutNote>
   <sampleSelectionAlgo>VELOCITY</sampleSelectionAlgo>
   <instrumentComponent>
    <component_id>0</component_id>
    <gain>1</gain>
    <layer><filename>kick-soft.wav</filename><min>0</min><max>0.5</max><gain>0.9</gain><pitch>-2</pitch></layer>
    <layer><filename>kick-hard.wav</filename><min>0.5</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
   </instrumentComponent>
   <instrumentComponent>
    <component_id>1</component_id>
    <layer><filename>kick-room.wav</filename><min>0</min><max>1</max></layer>
   </instrumentComponent>
  </instrument>
  <instrument>
   <id>1</id>
   <name>Ride</name>
   <midiOutNote>51</midiOutNote>
   <sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo>
   <instrumentComponent>
    <layer><filename>ride-1.flac</filename><min>0</min><max>1</max></layer>
    <layer><filename>ride-2.flac</filename><min>0</min><max>1</max></layer>
    <layer><filename>ride-3.flac</filename><min>0</min><max>1</max></layer>
   </instrumentComponent>
  </instrument>
  <instrument>
   <id>2</id>
   <name>Shaker</name>
   <sampleSelectionAlgo>RANDOM</sampleSelectionAlgo>
   <instrumentComponent>
    <layer><filename>shaker-1.wav</filename></layer>
    <layer><filename>shaker-2.wav</filename></layer>
   </instrumentComponent>
  </instrument>
 </instrumentList>
</drumkit_info>
)";

// The older generation, without a namespace: layers directly in the instrument, the pan as a gain for
// each side, "licence", an empty slot, a missing layer file, and a hi-hat pair in one mute group.
constexpr const char* kOlderKit = R"(<drumkit_info>
    <name>Older</name>
    <author>B. Drummer</author>
    <licence>GPL</licence>
    <instrumentList>
        <instrument>
            <id>0</id>
            <name>Closed Hat</name>
            <volume>1</volume>
            <pan_L>1</pan_L>
            <pan_R>0.5</pan_R>
            <gain>1</gain>
            <muteGroup>0</muteGroup>
            <exclude />
            <layer><filename>hh-closed-soft.wav</filename><min>0</min><max>0.5</max><gain>1</gain><pitch>0</pitch></layer>
            <layer><filename>hh-closed-hard.wav</filename><min>0.5</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
        </instrument>
        <instrument>
            <id>1</id>
            <name>Open Hat</name>
            <pan_L>0.25</pan_L>
            <pan_R>1</pan_R>
            <muteGroup>0</muteGroup>
            <layer><filename>hh-open.wav</filename><min>0</min><max>1</max></layer>
        </instrument>
        <instrument>
            <id>2</id>
            <name>Snare</name>
            <pan_L>0.8</pan_L>
            <pan_R>0.4</pan_R>
            <layer><filename>snare-soft.wav</filename><min>0</min><max>0.5</max></layer>
            <layer><filename>snare-lost.wav</filename><min>0.5</min><max>1</max></layer>
        </instrument>
        <instrument>
            <id>3</id>
            <name></name>
            <volume>0.88</volume>
            <pan_L>1</pan_L>
            <pan_R>1</pan_R>
            <exclude />
        </instrument>
        <instrument>
            <id>4</id>
            <name>Gone</name>
            <layer><filename>gone.wav</filename><min>0</min><max>0.5</max></layer>
            <layer><filename>gone.wav</filename><min>0.5</min><max>1</max></layer>
        </instrument>
    </instrumentList>
</drumkit_info>
)";

// The oldest generation: a bare file in each instrument.
constexpr const char* kOldestKit = R"(<drumkit_info>
    <name>Oldest</name>
    <author>C. Drummer</author>
    <license>GPL</license>
    <instrumentList>
        <instrument>
            <id>0</id>
            <filename>bd.flac</filename>
            <name>Kick 1</name>
            <volume>0.5</volume>
            <isMuted>false</isMuted>
            <pan_L>1</pan_L>
            <pan_R>1</pan_R>
            <exclude />
        </instrument>
        <instrument>
            <id>1</id>
            <filename>sn.flac</filename>
            <name>Snare</name>
        </instrument>
    </instrumentList>
</drumkit_info>
)";

TEST(DrumKit, TheNewestGenerationReadsTheFirstComponentsLayersWithEveryFact)
{
    TempFolder temp;
    // Every file the XML names is written, kick-room.wav too. Its absence from the kick's layers
    // below can then come only from its place in the second component, not from a missing file.
    const fs::path folder = MakeKit(temp.path / "Newest", kNewestKit,
                                    {"kick-soft.wav", "kick-hard.wav", "kick-room.wav", "ride-1.flac", "ride-2.flac",
                                     "ride-3.flac", "shaker-1.wav", "shaker-2.wav"});
    const DrumKit kit = ReadOrFail(folder);
    EXPECT_EQ(kit.folder, folder);
    EXPECT_EQ(kit.name, "Newest");
    EXPECT_EQ(kit.author, "A. Drummer");
    EXPECT_EQ(kit.license, "CC0");
    EXPECT_TRUE(kit.missingFiles.empty());
    EXPECT_EQ(MissingLayersMessage(kit), "");
    ASSERT_EQ(kit.instruments.size(), 3u);

    // The kick's values differ from what an instrument gets by default, so a value that was
    // skipped would show. Its note is an example: number 0 would give 36 if the 35 in the XML were
    // ignored.
    const KitInstrument& kick = Instrument(kit, "Kick");
    EXPECT_EQ(kick.id, 0);
    EXPECT_DOUBLE_EQ(kick.volume, 0.8);
    EXPECT_DOUBLE_EQ(kick.pan, -0.25);
    EXPECT_DOUBLE_EQ(kick.pitchOffset, 1.5);
    EXPECT_DOUBLE_EQ(kick.gain, 1.2);
    EXPECT_FALSE(kick.applyVelocity);
    EXPECT_EQ(kick.muteGroup, -1);
    EXPECT_EQ(kick.midiOutNote, 35);
    EXPECT_EQ(kick.selection, SampleSelection::Velocity);
    EXPECT_EQ(LayerFiles(kick), (std::vector<std::string>{"kick-soft.wav", "kick-hard.wav"}));
    const KitLayer& soft = kick.layers.at(0);
    // A layer holds its full path, the kit's folder joined with the name in the XML, so it can be
    // opened from any working directory.
    EXPECT_EQ(soft.file, folder / "kick-soft.wav");
    EXPECT_DOUBLE_EQ(soft.min, 0);
    EXPECT_DOUBLE_EQ(soft.max, 0.5);
    EXPECT_DOUBLE_EQ(soft.gain, 0.9);
    EXPECT_DOUBLE_EQ(soft.pitch, -2);

    const KitInstrument& ride = Instrument(kit, "Ride");
    EXPECT_EQ(ride.selection, SampleSelection::RoundRobin);
    EXPECT_EQ(ride.layers.size(), 3u);
    // The ride states no applyVelocity, volume or pan, so these three lines check the defaults:
    // velocity applies, full volume, centre.
    EXPECT_TRUE(ride.applyVelocity);
    EXPECT_DOUBLE_EQ(ride.volume, 1);
    EXPECT_DOUBLE_EQ(ride.pan, 0);
    // A layer that gives no range plays over all of it.
    const KitInstrument& shaker = Instrument(kit, "Shaker");
    EXPECT_EQ(shaker.selection, SampleSelection::Random);
    // Fatal, because the next lines index the second layer.
    ASSERT_EQ(shaker.layers.size(), 2u);
    EXPECT_DOUBLE_EQ(shaker.layers[1].min, 0);
    EXPECT_DOUBLE_EQ(shaker.layers[1].max, 1);
    EXPECT_DOUBLE_EQ(shaker.layers[1].gain, 1);
    // With no note of its own, an instrument sends the note its number gives from the kick's up.
    EXPECT_EQ(shaker.midiOutNote, 38);
}

TEST(DrumKit, TheOlderGenerationsPanIsTheRatioOfItsTwoGainsAndItsGapsAreSkippedAndSaid)
{
    TempFolder temp;
    // snare-lost.wav and gone.wav are left out on purpose. The snare keeps its other layer and
    // stays; "Gone" loses both of its layers and goes.
    const fs::path folder = MakeKit(temp.path / "Older", kOlderKit,
                                    {"hh-closed-soft.wav", "hh-closed-hard.wav", "hh-open.wav", "snare-soft.wav"});
    const DrumKit kit = ReadOrFail(folder);
    EXPECT_EQ(kit.name, "Older");
    EXPECT_EQ(kit.license, "GPL"); // written "licence"
    // The empty slot is dropped without a word; "Gone", whose only file is missing, is dropped and said.
    std::vector<std::string> names;
    for (const KitInstrument& instrument : kit.instruments)
        names.push_back(instrument.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Closed Hat", "Open Hat", "Snare"}));
    // Each missing file is listed once, in the order the XML first names it, with the number of
    // layers that wanted it. Both layers of "Gone" name gone.wav, hence 2.
    EXPECT_EQ(kit.missingFiles, (std::vector<MissingKitFile>{{"snare-lost.wav", 1}, {"gone.wav", 2}}));
    // The total counts layers, not files: 1 + 2 = 3 from two names. The count in brackets follows
    // a name that more than one layer uses.
    EXPECT_EQ(MissingLayersMessage(kit),
              "Kit \"Older\": 3 layer files are missing and not played: snare-lost.wav, gone.wav (2 layers)");

    const KitInstrument& closed = Instrument(kit, "Closed Hat");
    EXPECT_DOUBLE_EQ(closed.pan, -0.5); // full left gain, half right: half way left
    // The smaller gain is divided by the larger, and the larger side gives the sign. Here the
    // right is larger: 1 - 0.25 / 1 = 0.75, to the right.
    EXPECT_DOUBLE_EQ(Instrument(kit, "Open Hat").pan, 0.75);
    // 0.4 / 0.8 - 1 = -0.5, the same as the closed hi-hat's 0.5 / 1 - 1, though both gains are
    // lower. The difference of the gains would give -0.4.
    EXPECT_DOUBLE_EQ(Instrument(kit, "Snare").pan, -0.5); // the ratio, not the difference, says how far
    EXPECT_EQ(LayerFiles(closed), (std::vector<std::string>{"hh-closed-soft.wav", "hh-closed-hard.wav"}));
    EXPECT_EQ(LayerFiles(Instrument(kit, "Snare")), (std::vector<std::string>{"snare-soft.wav"}));
    // In a kit, mute group 0 is a real group and -1 means none. Choke groups count differently:
    // there 0 means none, so the two numbers must not be mixed up.
    EXPECT_EQ(closed.muteGroup, 0);
    EXPECT_EQ(Instrument(kit, "Open Hat").muteGroup, 0);
    EXPECT_EQ(Instrument(kit, "Snare").muteGroup, -1);
    // The open hi-hat names no note and has number 1, so it gets 36 + 1.
    EXPECT_EQ(Instrument(kit, "Open Hat").midiOutNote, 37);
    // The hi-hat pair choke each other and nothing else.
    const std::vector<int> groups = KitChokeGroups(kit, {});
    // One entry for each instrument kept, in the kit's order: both hi-hats get the first free
    // choke group, 1, and the snare gets 0.
    EXPECT_EQ(groups, (std::vector<int>{1, 1, 0}));
}

TEST(DrumKit, TheOldestGenerationsBareFilePlaysOverEveryVelocity)
{
    TempFolder temp;
    const fs::path folder = MakeKit(temp.path / "Oldest", kOldestKit, {"bd.flac", "sn.flac"});
    const DrumKit kit = ReadOrFail(folder);
    ASSERT_EQ(kit.instruments.size(), 2u);
    const KitInstrument& kick = kit.instruments[0];
    EXPECT_EQ(kick.name, "Kick 1");
    EXPECT_DOUBLE_EQ(kick.volume, 0.5);
    EXPECT_DOUBLE_EQ(kick.pan, 0); // equal gains
    // Fatal, because the checks after it read the first layer.
    ASSERT_EQ(kick.layers.size(), 1u);
    EXPECT_EQ(kick.layers[0].file, folder / "bd.flac");
    // The bare file states no range, so its single layer has to span the whole of 0 to 1 for every
    // hit to find it.
    EXPECT_DOUBLE_EQ(kick.layers[0].min, 0);
    EXPECT_DOUBLE_EQ(kick.layers[0].max, 1);
    EXPECT_EQ(kit.instruments[1].midiOutNote, 37);
    // The file named may be the drumkit.xml itself, and the folder may end in a slash.
    EXPECT_EQ(ReadOrFail(folder / "drumkit.xml").folder, folder);
    // As paths, "kit/" and "kit" compare unequal, since the slash adds an empty last element. The
    // equality therefore shows that the slash is gone from the folder that is kept.
    EXPECT_EQ(ReadOrFail(folder.string() + "/").folder, folder);
}

// Two rules side by side: a finite number outside its range is held at the nearer end, while text
// that is no finite number or no known word takes the default. Volume 1e300 becomes the maximum
// and gain -3 becomes 0, but a gain of "inf" becomes 1.
TEST(DrumKit, NumbersOutOfRangeAreHeldAndNonsenseTakesTheDefault)
{
    TempFolder temp;
    // Both sample files exist, so a layer that goes missing here was dropped for its range or for
    // having no file name, not for a file that could not be found.
    const fs::path folder = MakeKit(temp.path / "Odd", R"(<drumkit_info><instrumentList>
<instrument><id>-4</id><volume>1e300</volume><pan>5</pan><gain>-3</gain><pitchOffset>-99</pitchOffset>
 <midiOutNote>300</midiOutNote><muteGroup>-7</muteGroup><applyVelocity>perhaps</applyVelocity>
 <sampleSelectionAlgo>LOUDEST</sampleSelectionAlgo>
 <layer><filename>a.wav</filename><min>NaN</min><max>7</max><gain>inf</gain><pitch>30</pitch></layer>
 <layer><filename>b.wav</filename><min>0.9</min><max>0.1</max></layer>
 <layer><min>0</min><max>1</max></layer>
</instrument>
<instrument><name>NoSound</name><layer><filename>b.wav</filename><min>0.8</min><max>0.2</max></layer></instrument>
</instrumentList></drumkit_info>)",
                                    {"a.wav", "b.wav"});
    const DrumKit kit = ReadOrFail(folder);
    EXPECT_EQ(kit.name, "Odd"); // no name given: the folder's
    // "NoSound" has a single layer, from 0.8 to 0.2, which is dropped as backwards. An instrument
    // left without layers is dropped too, so one remains.
    ASSERT_EQ(kit.instruments.size(), 1u);
    const KitInstrument& odd = kit.instruments[0];
    EXPECT_EQ(odd.name, "a"); // no name given: its first layer's file
    EXPECT_EQ(odd.id, 0);
    EXPECT_DOUBLE_EQ(odd.volume, kMaxKitVolume);
    EXPECT_DOUBLE_EQ(odd.pan, 1);
    // Held at the lower end, not set to the default of 1.
    EXPECT_DOUBLE_EQ(odd.gain, 0);
    EXPECT_DOUBLE_EQ(odd.pitchOffset, -kMaxKitPitch);
    // 300 is held at 127, the highest MIDI note.
    EXPECT_EQ(odd.midiOutNote, 127);
    EXPECT_EQ(odd.muteGroup, -1);
    EXPECT_TRUE(odd.applyVelocity);
    EXPECT_EQ(odd.selection, SampleSelection::Velocity);
    // The layer whose min is above its max is dropped, as is the one without a file.
    ASSERT_EQ(odd.layers.size(), 1u);
    EXPECT_DOUBLE_EQ(odd.layers[0].min, 0);
    EXPECT_DOUBLE_EQ(odd.layers[0].max, 1);
    // The layer's "inf" is not finite, so it takes the default instead of being held at a maximum.
    EXPECT_DOUBLE_EQ(odd.layers[0].gain, 1);
    EXPECT_DOUBLE_EQ(odd.layers[0].pitch, kMaxKitPitch);
    // A layer dropped for its range or its lack of a name is not reported as missing; the list is
    // for files that were named and not found.
    EXPECT_TRUE(kit.missingFiles.empty());
}

TEST(DrumKit, WhatIsNotAKitIsRefusedWithItsNameAndWhy)
{
    TempFolder temp;
    const fs::path empty = temp.path / "Empty";
    fs::create_directories(empty);
    const fs::path notXml = MakeKit(temp.path / "NotXml", "RIFF\x01\x02 not <xml", {});
    const fs::path song = MakeKit(temp.path / "Song", "<?xml version=\"1.0\"?><song><name>x</name></song>", {});
    const fs::path cut = MakeKit(temp.path / "Cut", "<drumkit_info><name>Cut</name><instrumentList><instrument>", {});
    // One instrument whose only file is absent and one empty slot. The XML itself is in order, so
    // the refusal has to come from having nothing to play, and the empty slot adds nothing to the
    // count of missing files.
    const fs::path silent = MakeKit(temp.path / "Silent",
                                    "<drumkit_info><instrumentList><instrument><id>0</id><name>A</name>"
                                    "<layer><filename>lost.wav</filename></layer></instrument>"
                                    "<instrument><id>1</id><name></name></instrument></instrumentList></drumkit_info>",
                                    {});
    // The tags are left unclosed, so this text is malformed as well as deep. The reason expected
    // below is the depth, which means that reading has to stop at the nesting limit and not go on
    // to the end of the text.
    std::string deep = "<drumkit_info>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    const fs::path tooDeep = MakeKit(temp.path / "Deep", deep, {});
    const fs::path huge = MakeKit(temp.path / "Huge", "", {});
    // The file has to exist before it can be resized, hence the empty kit first. One byte over the
    // limit tests the edge itself, and growing the file this way saves writing out its contents.
    fs::resize_file(huge / "drumkit.xml", kMaxKitFileBytes + 1);
    const fs::path aFile = temp.path / "file.txt";
    WriteFile(aFile, "x");

    // Each case gives the path handed to ReadDrumKit, the path the message must start with, and a
    // part of the reason. The folder is named while no drumkit.xml has been found, and the
    // drumkit.xml once its contents are at fault.
    const struct {
        fs::path given;
        fs::path named;
        std::string why;
    } cases[] = {
        {temp.path / "Nowhere", temp.path / "Nowhere", "not a kit (no such folder)"},
        {aFile, aFile, "not a kit (it is not a folder)"},
        {empty, empty, "not a kit (it holds no drumkit.xml)"},
        {notXml, notXml / "drumkit.xml", "not a kit (it is not XML: "},
        {song, song / "drumkit.xml", "not a kit (its root element is <song>, not <drumkit_info>)"},
        {cut, cut / "drumkit.xml", "not a kit (it is not XML: "},
        {silent, silent / "drumkit.xml", "not a kit (no instrument has a sound: 1 layer file is missing)"},
        {tooDeep, tooDeep / "drumkit.xml", "nested more than 32 deep"},
        {huge, huge / "drumkit.xml", "not a kit (it is larger than 16 MiB, too large for a kit)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.string());
        auto read = ReadDrumKit(c.given);
        // Fatal, because std::get below would throw if a kit had been read after all.
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        const std::string& message = std::get<std::string>(read);
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the path.
        EXPECT_EQ(message.rfind(c.named.string() + ": ", 0), 0u) << message;
        // A part is enough: after "it is not XML: " the message goes on with details that this
        // test does not pin down.
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
}

TEST(DrumKit, EntitiesThatMultiplyDoNotBlowUp)
{
    TempFolder temp;
    // Each entity is ten of the one before: &k; would be 16 × 10^10 characters.
    std::string entities;
    // Builds the entities b to k, ten levels in all. Each body is ten references to the letter
    // before, so &b; stands for 10 × 16 = 160 characters and &c; for 1600.
    for (char c = 'b'; c <= 'k'; ++c) {
        std::string body;
        for (int i = 0; i < 10; ++i)
            body += std::string("&") + static_cast<char>(c - 1) + ";";
        entities += std::string("<!ENTITY ") + c + " \"" + body + "\">";
    }
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE drumkit_info [<!ENTITY a \"aaaaaaaaaaaaaaaa\">" + entities +
          "]><drumkit_info><name>&k;</name><instrumentList><instrument><name>A</name>"
          "<layer><filename>a.wav</filename></layer></instrument></instrumentList></drumkit_info>";
    const fs::path folder = MakeKit(temp.path / "Laughs", xml, {"a.wav"});
    // Read directly, not through ReadOrFail, because both outcomes are allowed: a kit whose name
    // stayed below 1 MiB, or a refusal as not XML.
    auto read = ReadDrumKit(folder);
    if (auto* kit = std::get_if<DrumKit>(&read))
        EXPECT_LT(kit->name.size(), 1u << 20);
    else
        EXPECT_NE(std::get<std::string>(read).find("drumkit.xml: not a kit (it is not XML"), std::string::npos);
}

// Builds an instrument in memory for the functions that only calculate, so no kit folder is
// needed. The pairs are each layer's min and max, and their order is the index that ChooseLayer
// returns.
KitInstrument WithLayers(SampleSelection selection, std::vector<std::pair<double, double>> ranges)
{
    KitInstrument instrument;
    instrument.selection = selection;
    for (const auto& [min, max] : ranges)
        instrument.layers.push_back({.file = {}, .min = min, .max = max, .gain = 1, .pitch = 0});
    return instrument;
}

TEST(DrumKit, AHitChoosesTheLayerThatHoldsItsVelocity)
{
    using S = SampleSelection;
    const auto three = WithLayers(S::Velocity, {{0, 0.25}, {0.25, 0.5}, {0.5, 1}});
    // No layer holds 0.25 to 0.75, so the nearer one has to be taken. At 0.3 the distances are
    // 0.05 and 0.45, which gives the lower; at 0.5 both are 0.25, and the tie goes to the higher.
    const auto gap = WithLayers(S::Velocity, {{0, 0.25}, {0.75, 1}});
    // Where ranges truly overlap, the first listed wins, unlike at a shared edge, where the layer
    // that begins there wins.
    const auto overlap = WithLayers(S::Velocity, {{0, 1}, {0.5, 1}});
    // Shows that "the higher" at a shared edge goes by the range and not by the place in the list:
    // 0.5 chooses index 0 here.
    const auto backwards = WithLayers(S::Velocity, {{0.5, 1}, {0, 0.5}}); // listed loudest first, as some kits are
    const auto robin = WithLayers(S::RoundRobin, {{0, 1}, {0, 1}, {0, 1}});
    // The turn counts among the layers that hold the velocity, not among all of them. At 0.75
    // these are layers 1 and 2, so turn 2 gives 2 % 2 = 0, the first of the two, which is layer 1.
    const auto robinAbove = WithLayers(S::RoundRobin, {{0, 0.5}, {0.5, 1}, {0.5, 1}});
    const auto random = WithLayers(S::Random, {{0, 1}, {0, 1}, {0, 1}});
    // At 0.1 no layer holds the velocity and both are equally near, so both stay in the draw: 0.75
    // × 2 = 1.5 gives index 1.
    const auto randomAbove = WithLayers(S::Random, {{0.6, 1}, {0.6, 1}});
    // `turn` matters for round robin and `draw`, from 0 to 1, for random. With three layers a draw
    // of 0.34 gives 0.34 × 3 = 1.02, layer 1; a draw of 1 would give 3, past the end, and is held
    // at layer 2. The instrument is kept by reference, so those above must outlive the table.
    const struct {
        const char* what;
        const KitInstrument& instrument;
        double fraction;
        std::uint32_t turn;
        double draw;
        int layer;
    } cases[] = {
        {"the bottom", three, 0, 0, 0, 0},
        {"inside the first", three, 0.1, 0, 0, 0},
        {"a shared edge: the higher", three, 0.25, 0, 0, 1},
        {"inside the second", three, 0.3, 0, 0, 1},
        {"the next shared edge", three, 0.5, 0, 0, 2},
        {"the top", three, 1, 0, 0, 2},
        {"below the range: held", three, -1, 0, 0, 0},
        {"above the range: held", three, 2, 0, 0, 2},
        {"not a number: the bottom", three, std::nan(""), 0, 0, 0},
        {"a shared edge, listed loudest first", backwards, 0.5, 0, 0, 0},
        {"the bottom, listed loudest first", backwards, 0.2, 0, 0, 1},
        {"in a gap, nearer the lower", gap, 0.3, 0, 0, 0},
        {"in a gap, half way: the higher", gap, 0.5, 0, 0, 1},
        {"in a gap, nearer the higher", gap, 0.7, 0, 0, 1},
        {"two hold it: the first", overlap, 0.7, 0, 0, 0},
        {"only the first holds it", overlap, 0.3, 0, 0, 0},
        {"round robin, turn 0", robin, 0.7, 0, 0, 0},
        {"round robin, turn 1", robin, 0.7, 1, 0, 1},
        {"round robin, turn 2", robin, 0.7, 2, 0, 2},
        {"round robin, turn 3 comes round", robin, 0.7, 3, 0, 0},
        {"round robin, the last turn", robin, 0.7, 0xffffffffu, 0, 0}, // 2^32 - 1 is a multiple of 3
        {"round robin among those above, turn 0", robinAbove, 0.75, 0, 0, 1},
        {"round robin among those above, turn 1", robinAbove, 0.75, 1, 0, 2},
        {"round robin among those above, turn 2", robinAbove, 0.75, 2, 0, 1},
        {"round robin below, alone", robinAbove, 0.25, 5, 0, 0},
        {"round robin at the shared edge: the higher pair", robinAbove, 0.5, 1, 0, 2},
        {"random, draw 0", random, 0.5, 0, 0, 0},
        {"random, draw a third", random, 0.5, 0, 0.34, 1},
        {"random, draw near 1", random, 0.5, 0, 0.999, 2},
        {"random, draw 1: held", random, 0.5, 0, 1, 2},
        {"random, draw not a number", random, 0.5, 0, std::nan(""), 0},
        {"random, below every layer: the nearest pair", randomAbove, 0.1, 0, 0.75, 1},
        {"the turn does not move a velocity choice", three, 0.3, 7, 0.9, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChooseLayer(c.instrument, c.fraction, c.turn, c.draw), c.layer);
    }
    // Without layers the answer is -1, which a caller must check for before using it as an index.
    EXPECT_EQ(ChooseLayer(KitInstrument{}, 0.5, 0, 0), -1);
}

TEST(DrumKit, AVelocityIsAFractionOf127AndAnAccentIsTheTop)
{
    EXPECT_DOUBLE_EQ(VelocityFraction(127, Accent::No), 1);
    EXPECT_DOUBLE_EQ(VelocityFraction(100, Accent::No), 100 / 127.0);
    // An accent overrides the step's velocity altogether: 20 would otherwise be 20 / 127.
    EXPECT_DOUBLE_EQ(VelocityFraction(20, Accent::Yes), 1);
    // Velocity is held to 1 to 127 before the division, so 0 counts as 1 and the 200 below as 127.
    EXPECT_DOUBLE_EQ(VelocityFraction(0, Accent::No), 1 / 127.0);
    EXPECT_DOUBLE_EQ(VelocityFraction(200, Accent::No), 1);
}

TEST(DrumKit, AHitsGainIsTheLayersTimesTheInstrumentsAndItsVelocityUnlessItIgnoresIt)
{
    KitInstrument instrument = WithLayers(SampleSelection::Velocity, {{0, 1}});
    instrument.gain = 1.5;
    instrument.pitchOffset = -3;
    // A reference into the vector: adding a layer to the instrument after this would invalidate
    // it.
    KitLayer& layer = instrument.layers[0];
    layer.gain = 0.5;
    layer.pitch = 7.25;
    EXPECT_DOUBLE_EQ(HitGain(instrument, layer, 0.6), 0.5 * 1.5 * 0.6);
    instrument.applyVelocity = false;
    EXPECT_DOUBLE_EQ(HitGain(instrument, layer, 0.6), 0.5 * 1.5);
    // The layer's pitch and the instrument's offset add up, with fractions kept: 7.25 - 3 = 4.25.
    EXPECT_DOUBLE_EQ(HitSemitones(instrument, layer), 4.25);
}

TEST(DrumKit, EachMuteGroupGetsTheNextFreeChokeGroup)
{
    DrumKit kit;
    for (const int muteGroup : {-1, 0, 0, 3, -1, 3, 7, 12}) {
        KitInstrument instrument = WithLayers(SampleSelection::Velocity, {{0, 1}});
        instrument.muteGroup = muteGroup;
        kit.instruments.push_back(instrument);
    }
    const std::vector<int> none;
    // Groups are given out in the order the mute groups first appear, and a repeat reuses its
    // group: 0 gets 1, 3 gets 2, 7 gets 3 and 12 gets 4. Each -1 stays at 0, no choke.
    EXPECT_EQ(KitChokeGroups(kit, none), (std::vector<int>{0, 1, 1, 2, 0, 2, 3, 4}));
    // Groups already in use are passed over. The 0 means no group and 99 is outside the range, so
    // neither takes one away: with 1 and 3 gone, the free ones are 2, 4, 5 and 6.
    const std::vector<int> used{1, 3, 0, 99};
    EXPECT_EQ(KitChokeGroups(kit, used), (std::vector<int>{0, 2, 2, 4, 0, 4, 5, 6}));
    // When the groups run out, the rest choke nothing.
    const std::vector<int> most{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15};
    // 14 and 16 are the last two free groups and go to mute groups 0 and 3. Mute groups 7 and 12
    // come too late and get 0.
    EXPECT_EQ(KitChokeGroups(kit, most), (std::vector<int>{0, 14, 14, 16, 0, 16, 0, 0}));
}

// Sets an environment variable for a test's length.
struct ScopedEnv {
    std::string name;
    // Empty when the variable was not set at all, which is not the same as set to an empty text.
    std::optional<std::string> old;
    // A null `value` unsets the variable for the test. The environment belongs to the whole
    // process, so no other thread should read it while one of these is made or destroyed.
    ScopedEnv(const char* variable, const char* value) : name(variable)
    {
        // The old value is copied into a string before anything is changed, because the pointer
        // from getenv may not survive a later setenv.
        if (const char* was = std::getenv(variable))
            old = was;
        if (value != nullptr)
            ::setenv(variable, value, 1);
        else
            ::unsetenv(variable);
    }
    ~ScopedEnv()
    {
        // Asks whether there was a value, not whether it had any text, so a variable that was set
        // but empty is set to empty again.
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

TEST(DrumKit, KitsAreLookedForInTheUsersFoldersBeforeTheSystems)
{
    {
        // The block around these ends their life before the loop below, so the loop starts from
        // the restored environment.
        const ScopedEnv home("HOME", "/home/drummer");
        const ScopedEnv data("XDG_DATA_HOME", "/data");
        // XDG_DATA_HOME moves the first two folders alone; the third hangs on HOME and the last is
        // fixed. The order matters, since FindKitFolder takes the first match.
        EXPECT_EQ(KitSearchFolders(), (std::vector<fs::path>{"/data/tamboro/kits", "/data/hydrogen/drumkits",
                                                              "/home/drummer/.hydrogen/data/drumkits",
                                                              "/usr/share/hydrogen/data/drumkits"}));
    }
    // Unset, empty and relative values all fall back to .local/share under HOME. The cast gives
    // the null the same type as the texts, without which the list's type could not be deduced.
    for (const char* data : {static_cast<const char*>(nullptr), "", "relative/share"}) {
        SCOPED_TRACE(data == nullptr ? "unset" : data);
        const ScopedEnv home("HOME", "/home/drummer");
        const ScopedEnv xdg("XDG_DATA_HOME", data);
        EXPECT_EQ(KitSearchFolders(),
                  (std::vector<fs::path>{"/home/drummer/.local/share/tamboro/kits", "/home/drummer/.local/share/hydrogen/drumkits",
                                         "/home/drummer/.hydrogen/data/drumkits", "/usr/share/hydrogen/data/drumkits"}));
    }
}

TEST(DrumKit, AKitIsFoundByItsFolderNameOrByAPath)
{
    TempFolder temp;
    const fs::path user = temp.path / "user";
    const fs::path system = temp.path / "system";
    const fs::path patterns = temp.path / "patterns";
    // "absent" is never created: a search folder that does not exist has to be passed over without
    // stopping the search.
    const std::vector<fs::path> search{user, temp.path / "absent", system};
    // The same folder name in two search folders, to show which one a name finds and that a
    // listing still shows both.
    MakeKit(user / "Shared", kOldestKit, {"bd.flac", "sn.flac"});
    MakeKit(system / "Shared", kOldestKit, {"bd.flac", "sn.flac"});
    // One file is written for each of the three instruments, so the other layers are missing but
    // no instrument is dropped, and the count below stays 3.
    MakeKit(system / "Newest", kNewestKit, {"kick-soft.wav", "ride-1.flac", "shaker-1.wav"});
    // It has a drumkit.xml, but with the wrong root element, so it cannot be read as a kit;
    // "NoKit" below has no such file at all.
    MakeKit(system / "Broken", "<song/>", {});
    fs::create_directories(system / "NoKit");
    MakeKit(patterns / "kits" / "Mine", kOldestKit, {"bd.flac", "sn.flac"});
    MakeKit(temp.path / "elsewhere" / "Far", kOldestKit, {"bd.flac", "sn.flac"});

    EXPECT_EQ(FindKitFolder("Shared", patterns, search), user / "Shared");
    EXPECT_EQ(FindKitFolder("Newest", patterns, search), system / "Newest");
    // A name with a slash is a path from the pattern's folder, not a name to look for in the
    // search folders.
    EXPECT_EQ(FindKitFolder("kits/Mine", patterns, search), patterns / "kits" / "Mine");
    // The ".." has to stay in the result. Paths compare element by element, so the same folder
    // written without it would not be equal.
    EXPECT_EQ(FindKitFolder("../elsewhere/Far", patterns, search), patterns / "../elsewhere/Far");
    EXPECT_EQ(FindKitFolder((temp.path / "elsewhere" / "Far").string(), patterns, search), temp.path / "elsewhere" / "Far");
    // "system/Newest" would exist beside the pattern's folder but not below it, so it is not
    // found. The empty name must not match a search folder itself.
    for (const char* unknown : {"Nothing", "NoKit", "", "kits/Nothing", "system/Newest", "/nowhere/Newest"}) {
        SCOPED_TRACE(unknown);
        // An empty path is the answer for a kit that was not found.
        EXPECT_EQ(FindKitFolder(unknown, patterns, search), fs::path());
    }

    const std::vector<KitSummary> kits = ListKits(search);
    ASSERT_EQ(kits.size(), 3u); // Broken and NoKit left out
    // The list goes by kit name, not by search order: "Newest" lies in the last folder searched
    // and still comes first.
    EXPECT_EQ(kits[0].name, "Newest");
    EXPECT_EQ(kits[0].instrumentCount, 3);
    EXPECT_EQ(kits[0].author, "A. Drummer");
    EXPECT_EQ(kits[0].license, "CC0");
    EXPECT_EQ(kits[0].folder, system / "Newest");
    EXPECT_EQ(kits[1].name, "Oldest");
    // The two kits named "Oldest" tie on the name and stand in search order, the user's before the
    // system's.
    EXPECT_EQ(kits[1].folder, user / "Shared");
    EXPECT_EQ(kits[2].folder, system / "Shared");
    EXPECT_EQ(kits[2].instrumentCount, 2);
}

} // namespace
