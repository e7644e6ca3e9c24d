// Kit tracks exported as --export renders them: each hit sounds the layer its velocity (or its turn)
// chooses, at the layer's, the instrument's and the velocity's gain, panned as the kit says; layers of
// different rates and channel counts play on one track; a kit or instrument that is not there fails the
// export with one line. GMRockKit and TR808EmulationKit from hydrogen-data, and a kit the test writes.
#include "SystemKits.h"
#include "sequencer/BeatDocument.h"
#include "sequencer/BeatPlay.h"
#include "sequencer/KitSound.h"
#include "sequencer/Mixing.h"
#include "sequencer/PatternExport.h"
#include "sequencer/SequencerCore.h"
#include "sequencer/StepClock.h"

#include "audio/WaveFile.h"

#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An exported file's frames, interleaved left and right.
std::vector<float> StereoFrames(const fs::path& file)
{
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (sound == nullptr || info.channels != 2 || info.samplerate != kExportRate) {
        if (sound != nullptr)
            sf_close(sound);
        ADD_FAILURE() << "cannot read " << file << " as 48 kHz stereo";
        return {};
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_float(sound, frames.data(), info.frames);
    sf_close(sound);
    return frames;
}

// A layer's first channel as the export loads it: converted to 48 kHz and tuned as its kit tunes it.
std::vector<float> LayerAsLoaded(const KitInstrument& instrument, const KitLayer& layer)
{
    WaveFile wave = LoadWave(layer.file.string());
    const LoadedSound loaded = DecodeSound(wave, kExportRate, {.tune = HitSemitones(instrument, layer)});
    std::vector<float> samples;
    if (!loaded.buffer)
        return samples;
    const std::size_t frames = loaded.buffer->audioBytes / 2 / wave.channels;
    for (std::size_t i = 0; i < frames; ++i)
        samples.push_back(loaded.buffer->audioData[i * wave.channels] / 32768.0f);
    return samples;
}

// How `channel` of the export, from `onset` on for `frames`, matches `reference`: the factor that scales
// the one onto the other best, and their correlation (1: the same sound).
struct Match {
    double scale = 0;
    double correlation = 0;
};

Match MatchOf(const std::vector<float>& stereo, int channel, std::size_t onset, const std::vector<float>& reference,
              std::size_t frames)
{
    double both = 0, heard = 0, own = 0;
    for (std::size_t i = 0; i < frames && i < reference.size() && 2 * (onset + i) + 1 < stereo.size(); ++i) {
        const double x = stereo[2 * (onset + i) + static_cast<std::size_t>(channel)];
        both += x * reference[i];
        heard += x * x;
        own += static_cast<double>(reference[i]) * reference[i];
    }
    if (heard == 0 || own == 0)
        return {};
    return {.scale = both / own, .correlation = both / std::sqrt(heard * own)};
}

void Check(BeatDocument& document, int track, int step, int velocity)
{
    SetCell(document, track, step, true);
    StepValues values;
    values.velocity = static_cast<std::uint8_t>(velocity);
    SetStepValues(document, track, step, values);
}

std::size_t OnsetOf(const Beat& beat, int step)
{
    return static_cast<std::size_t>(
        std::llround(step * FramesPerStep(kExportRate, kResolutions[beat.resolution].stepsPerBeat, beat.tempo)));
}

// One pass at a beat a second, a step a beat: hits four steps apart never overlap.
BeatDocument SlowDocument()
{
    BeatDocument document = DocumentOf(Beat{});
    SetTempoText(document, "60");
    SetResolution(document, 3); // 1/4
    return document;
}

// GMRockKit's snare on track 1, 12 dB down so that no hit reaches the mix bus's knee: each step's layer
// is the one its velocity chooses, at the gain the kit and the velocity give it, on both sides of its pan.
TEST(KitSound, GMRockKitsSnareSoundsTheLayerOfEachVelocityAtItsGain)
{
    READ_SYSTEM_KIT(kit, "GMRockKit");
    const KitInstrument* snare = FindInstrument(kit, "Snare");
    ASSERT_NE(snare, nullptr);
    ASSERT_NE(snare->pan, 0.0) << "a panned instrument";
    BeatDocument document = SlowDocument();
    SetTrackInstrument(document, 1, kit, KitReference(kit.folder), *snare);
    TrackMix mix = document.beat.tracks[0].mix;
    mix.levelDb = -12;
    SetTrackMix(document, 1, mix);
    const struct {
        int step;
        int velocity;
        const char* layer;
    } hits[] = {{0, 20, "Snare-Softest.wav"}, {4, 60, "Snare-Med.wav"}, {8, 90, "Snare-Hard.wav"},
                {12, 127, "Snare-Hardest.wav"}, {14, 100, "Snare-Hardest.wav"}};
    for (const auto& hit : hits)
        Check(document, 1, hit.step, hit.velocity);
    TempFolder folder;
    const fs::path out = folder.path / "snare.wav";
    ASSERT_EQ(ExportPattern(document.beat, out, 1), "");
    const std::vector<float> stereo = StereoFrames(out);

    std::vector<std::vector<float>> layers;
    for (const KitLayer& layer : snare->layers)
        layers.push_back(LayerAsLoaded(*snare, layer));
    const StereoGains gains = TrackGains(MixesOf(document.beat), 1);
    ASSERT_NE(gains.left, gains.right);
    constexpr std::size_t kFrames = 4800; // its first tenth of a second
    std::vector<double> scales;
    for (const auto& hit : hits) {
        SCOPED_TRACE(hit.velocity);
        const std::size_t onset = OnsetOf(document.beat, hit.step);
        std::size_t best = 0;
        std::vector<double> correlations;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            correlations.push_back(MatchOf(stereo, 0, onset, layers[i], kFrames).correlation);
            if (correlations[i] > correlations[best])
                best = i;
        }
        const KitLayer& layer = snare->layers[best];
        EXPECT_EQ(layer.file.filename(), hit.layer);
        EXPECT_GT(correlations[best], 0.999) << "the layer itself, converted as it is loaded";
        const double gain = HitGain(*snare, layer, GainOfVelocity(hit.velocity));
        EXPECT_NEAR(MatchOf(stereo, 0, onset, layers[best], kFrames).scale, gain * gains.left, 0.002 * gain);
        EXPECT_NEAR(MatchOf(stereo, 1, onset, layers[best], kFrames).scale, gain * gains.right, 0.002 * gain);
        scales.push_back(MatchOf(stereo, 0, onset, layers[best], kFrames).scale);
    }
    EXPECT_NEAR(scales[3] / scales[4], 1.27, 0.003) << "velocity 127 against 100 on one layer: the velocity's law";
}

// Every one of TR808EmulationKit's instruments, a FLAC file each, sounds as its own layer when its track
// plays it.
TEST(KitSound, EveryInstrumentOfTR808EmulationKitSounds)
{
    READ_SYSTEM_KIT(kit, "TR808EmulationKit");
    TempFolder folder;
    for (const KitInstrument& instrument : kit.instruments) {
        SCOPED_TRACE(instrument.name);
        ASSERT_EQ(instrument.layers.front().file.extension(), ".flac");
        BeatDocument document = DocumentOf(Beat{});
        SetTrackInstrument(document, 1, kit, KitReference(kit.folder), instrument);
        SetLengthText(document, "1");
        SetCell(document, 1, 0, true);
        const fs::path out = folder.path / "808.wav";
        ASSERT_EQ(ExportPattern(document.beat, out, 1), "");
        const std::vector<float> layer = LayerAsLoaded(instrument, instrument.layers.front());
        const Match match = MatchOf(StereoFrames(out), 0, 0, layer, layer.size());
        EXPECT_GT(match.correlation, 0.999);
        EXPECT_GT(match.scale, 0.1);
    }
}

// A kit put onto the default beat sends each instrument's own MIDI note, and plays its sounds.
TEST(KitSound, AKitsTracksSendTheirInstrumentsMidiNotes)
{
    READ_SYSTEM_KIT(kit, "GMRockKit");
    BeatDocument document = NewDocument();
    const KitUse use = UseKit(document, kit, KitReference(kit.folder));
    ASSERT_EQ(use.tracksTaken + use.tracksAdded, 18);
    std::set<int> kitNotes;
    for (const KitInstrument& instrument : kit.instruments)
        kitNotes.insert(instrument.midiOutNote);
    for (int track = 1; track <= TrackCount(document.beat); ++track)
        SetCell(document, track, 0, true);

    struct Notes final : SequencerSink {
        std::set<int> sent;
        void note(int, std::int64_t, float, int) override {}
        void midi(std::int64_t, const std::uint8_t* bytes, int size) override
        {
            if (size == 3 && bytes[0] == 0x99 && bytes[2] > 0)
                sent.insert(bytes[1]);
        }
    } notes;
    const PlaySnapshot play = SnapshotOf(document, {.beatsPerMinute = 120, .stepsPerBeat = 4});
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    sequencer.start({.origin = 0, .framesPerStep = 6000, .first = 0, .end = 1, .rate = kExportRate}, false);
    sequencer.render(play, 0, 12000, notes);
    EXPECT_EQ(notes.sent, kitNotes);

    TempFolder folder;
    EXPECT_EQ(ExportPattern(document.beat, folder.path / "kit.flac", 1), "");
}

void WriteLevel(const fs::path& file, int format, int rate, const std::vector<short>& frame, int frames)
{
    SF_INFO info{.samplerate = rate, .channels = static_cast<int>(frame.size()), .format = format};
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr) << file;
    std::vector<short> samples;
    for (int i = 0; i < frames; ++i)
        samples.insert(samples.end(), frame.begin(), frame.end());
    sf_writef_short(sound, samples.data(), frames);
    sf_close(sound);
}

// A kit of the test's own beside its pattern file: "Turns" takes its three layers in turn, each of
// another rate and channel count (mono at 44.1 kHz, stereo at 48 kHz with its sides apart, mono FLAC at
// 96 kHz); "Flat" ignores the velocity; "Up" is an octave up, by its own offset and its layer's pitch.
class FixtureKit : public testing::Test {
protected:
    TempFolder folder;
    fs::path patternFile;

    void SetUp() override
    {
        const fs::path kit = folder.path / "kits" / "Fixture";
        fs::create_directories(kit);
        constexpr int kTenthAt48k = 4800;
        WriteLevel(kit / "one.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, {4000}, 4410);
        WriteLevel(kit / "two.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {8000, -8000}, kTenthAt48k);
        WriteLevel(kit / "three.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000, {12000}, 9600);
        std::ofstream(kit / "drumkit.xml") << R"(<drumkit_info><name>Fixture</name><instrumentList>
<instrument><id>0</id><name>Turns</name><sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo>
 <layer><filename>one.wav</filename><min>0</min><max>1</max></layer>
 <layer><filename>two.wav</filename><min>0</min><max>1</max></layer>
 <layer><filename>three.flac</filename><min>0</min><max>1</max></layer>
</instrument>
<instrument><id>1</id><name>Flat</name><applyVelocity>false</applyVelocity>
 <layer><filename>one.wav</filename><min>0</min><max>1</max></layer>
</instrument>
<instrument><id>2</id><name>Up</name><pitchOffset>7</pitchOffset>
 <layer><filename>two.wav</filename><min>0</min><max>1</max><pitch>5</pitch></layer>
</instrument>
</instrumentList></drumkit_info>)";
        patternFile = folder.path / "beat.tamboro";
        std::ofstream(patternFile) << "{}";
    }

    // The beat's track `track` plays `instrument` of the kit its pattern file names by `reference`.
    static void PlayInstrument(BeatDocument& document, int track, const std::string& reference, const std::string& instrument)
    {
        document.beat.tracks[static_cast<std::size_t>(track - 1)].kit = reference;
        document.beat.tracks[static_cast<std::size_t>(track - 1)].instrument = instrument;
    }
};

TEST_F(FixtureKit, LayersOfEveryFormatTakeTurnsOnOneTrack)
{
    BeatDocument document = DocumentOf(Beat{});
    PlayInstrument(document, 1, "kits/Fixture", "Turns");
    PlayInstrument(document, 2, "kits/Fixture", "Flat");
    for (int step = 0; step < 6; ++step)
        SetCell(document, 1, step, true);
    Check(document, 2, 8, 20);
    Check(document, 2, 12, 100);
    const fs::path out = folder.path / "turns.wav";
    ASSERT_EQ(ExportPattern(document.beat, out, 1, {.patternFile = patternFile}), "");
    const std::vector<float> stereo = StereoFrames(out);

    // Well inside each hit: past the rate converters' ramps in, before their ramps out.
    const auto sideAt = [&](int step, int side) {
        return stereo.at(2 * (OnsetOf(document.beat, step) + 2000) + static_cast<std::size_t>(side)) * 32768;
    };
    const struct {
        int step;
        float left;
        float right;
    } heard[] = {{0, 4000, 4000}, {1, 8000, -8000}, {2, 12000, 12000}, {3, 4000, 4000}, {4, 8000, -8000}, {5, 12000, 12000},
                 {8, 4000, 4000}, {12, 4000, 4000}};
    for (const auto& hit : heard) {
        SCOPED_TRACE(hit.step);
        EXPECT_NEAR(sideAt(hit.step, 0), hit.left, 4);
        EXPECT_NEAR(sideAt(hit.step, 1), hit.right, 4);
    }
}

// The layer's pitch and the instrument's offset add to the track's tune: a higher sound is a shorter one.
TEST_F(FixtureKit, ALayerIsTunedByTheKitOnTopOfItsTrack)
{
    const struct {
        double trackTune;
        int frames; // of a tenth of a second at 48 kHz
    } cases[] = {{0, 2400}, {-12, 4800}, {-24, 9600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trackTune);
        BeatDocument document = DocumentOf(Beat{});
        PlayInstrument(document, 1, "kits/Fixture", "Up");
        document.beat.tracks[0].mix.tune = c.trackTune;
        SetCell(document, 1, 0, true);
        const fs::path out = folder.path / "up.wav";
        ASSERT_EQ(ExportPattern(document.beat, out, 1, {.patternFile = patternFile}), "");
        const std::vector<float> stereo = StereoFrames(out);
        int loud = 0;
        for (std::size_t i = 0; i < stereo.size(); i += 2)
            loud += stereo[i] * 32768 > 4000 ? 1 : 0;
        EXPECT_NEAR(loud, c.frames, 24);
    }
}

TEST_F(FixtureKit, AKitOrInstrumentNotThereFailsTheExportNamingItAndWritesNothing)
{
    fs::create_directories(folder.path / "kits" / "Empty");
    const struct {
        const char* kit;
        const char* instrument;
        std::string line;
    } cases[] = {
        {"Nowhere", "Turns", "track 2: no kit \"Nowhere\" with an instrument \"Turns\" was found"},
        {"kits/Fixture", "Cowbell", "track 2: no kit \"kits/Fixture\" with an instrument \"Cowbell\" was found"},
        {"kits/Empty", "Turns", "track 2: " + (folder.path / "kits" / "Empty").string() + ": not a kit (it holds no drumkit.xml)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kit);
        BeatDocument document = DocumentOf(Beat{});
        PlayInstrument(document, 1, "kits/Fixture", "Turns");
        PlayInstrument(document, 2, c.kit, c.instrument);
        SetCell(document, 1, 0, true);
        SetCell(document, 2, 1, true);
        const fs::path out = folder.path / "out.wav";
        EXPECT_EQ(ExportPattern(document.beat, out, 1, {.patternFile = patternFile}), c.line);
        EXPECT_FALSE(fs::exists(out));
    }
}

// The mix is never written over one of the kit's own sounds, as it is not over a track's file.
TEST_F(FixtureKit, AnExportIsNotWrittenOverALayerOfItsKit)
{
    BeatDocument document = DocumentOf(Beat{});
    PlayInstrument(document, 1, "kits/Fixture", "Turns");
    SetCell(document, 1, 0, true);
    const fs::path layer = folder.path / "kits" / "Fixture" / "two.wav";
    const auto size = fs::file_size(layer);
    const std::string line = ExportPattern(document.beat, layer, 1, {.patternFile = patternFile});
    EXPECT_NE(line.find("it is one of the kit's sounds"), std::string::npos) << line;
    EXPECT_EQ(fs::file_size(layer), size);
}

// A kit is found as a pattern's sounds are: a bare name beside the pattern file first, then where kits
// are kept; an absolute path as it is.
TEST_F(FixtureKit, AKitIsFoundBesideThePatternFileOrByItsPath)
{
    fs::rename(folder.path / "kits" / "Fixture", folder.path / "Fixture");
    for (const std::string& reference : {std::string("Fixture"), (folder.path / "Fixture").string()}) {
        SCOPED_TRACE(reference);
        BeatDocument document = DocumentOf(Beat{});
        PlayInstrument(document, 1, reference, "Turns");
        SetCell(document, 1, 0, true);
        const fs::path out = folder.path / "found.wav";
        ASSERT_EQ(ExportPattern(document.beat, out, 1, {.patternFile = patternFile}), "");
        EXPECT_NEAR(StereoFrames(out).at(2 * 2000) * 32768, 4000, 4);
    }
}

} // namespace
