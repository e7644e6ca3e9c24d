// Writes the loader fuzzer's seed files into a folder: one short, valid file for each sample
// encoding the loader accepts or refuses, a file cut off in its sample data, and plain text; and, into
// a second folder, the pattern reader's: a file of each version, every key of it used; and, into a third
// when it is given, the kit reader's: a drumkit.xml of each generation, naming kit_fuzz's samples.
// Usage: make_fuzz_corpus FOLDER PATTERN_FOLDER [KIT_FOLDER]
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Short on purpose: the fuzzer mutates every seed, and small inputs run fast.
constexpr int kFrames = 256;
// At this rate 256 frames last about 11.6 ms, roughly two and a half cycles of the 220 Hz tone in
// the first channel.
constexpr int kRate = 22050;

// One sound file for WriteSeed to make. `format` is libsndfile's container and encoding or-ed
// together. The extension in `name` does not choose the container, so the two have to be kept in
// agreement by hand.
struct Seed {
    const char* name;
    int format;
    int channels;
};

// Accepted and refused describe what the loader does with a file; WriteSeed makes both kinds the
// same way, so a libsndfile that cannot encode one of them fails the run. Keep pcm16.wav, which
// main cuts short for truncated.wav.
constexpr Seed kSeeds[] = {
    // Accepted.
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
    {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
    {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
    {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1},
    {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
    // Refused.
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2},
    {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
};

// Writes kFrames of a sine at half of full scale, converted by libsndfile from float to the seed's
// encoding. False means that the open, the write or the close failed; only a failed open prints a
// reason.
bool WriteSeed(const fs::path& path, const Seed& seed)
{
    std::vector<float> samples(static_cast<std::size_t>(kFrames) * seed.channels);
    for (int i = 0; i < kFrames; ++i) {
        for (int c = 0; c < seed.channels; ++c) {
            // Each channel has its own pitch, 220 Hz in the first and 440 Hz in the second, so the
            // channels of a stereo seed differ. At frame 25 the first channel's phase is about
            // 1.57, a quarter turn, and its sample is close to the peak of 0.5.
            const double phase = 2 * std::numbers::pi * (220.0 * (c + 1)) * i / kRate;
            // Samples are interleaved: in a stereo file, frame 3 of the second channel is at 3 * 2
            // + 1 = 7.
            samples[static_cast<std::size_t>(i) * seed.channels + c] = static_cast<float>(0.5 * std::sin(phase));
        }
    }
    // To open a file for writing, libsndfile needs the rate, the channels and the format filled in
    // beforehand; the other fields stay zero.
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = seed.channels;
    info.format = seed.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // There is no handle after a failed open, and sf_strerror takes a null one to report that
        // last error.
        std::fprintf(stderr, "make_fuzz_corpus: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const bool written = sf_writef_float(file, samples.data(), kFrames) == kFrames;
    // sf_close comes first in the condition so that the file is closed even after a short write.
    // Its own result counts too, as closing can still write out data or the header.
    return sf_close(file) == 0 && written;
}

// Keeps the header and part of the samples, as a download that stopped halfway leaves a file.
bool WriteTruncated(const fs::path& from, const fs::path& to)
{
    // A source that is missing or cannot be read gives no bytes, and the size check below then
    // returns false before `to` is created.
    std::ifstream in(from, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 4)
        return false;
    std::ofstream out(to, std::ios::binary);
    // A third still reaches past the header: pcm16.wav has 256 * 2 * 2 = 1024 bytes of samples, so
    // at least 341 bytes are kept, while its header goes on declaring the full length.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 3));
    return static_cast<bool>(out.flush());
}

// The default text is the seed that is no sound at all; the pattern and kit seeds pass their own.
// Text ends at the first null character, so a seed with one inside would be cut there.
bool WriteText(const fs::path& path, const char* text = "kick snare hihat\nThis is a note, not a sound.\n")
{
    std::ofstream out(path);
    out << text;
    // Flushing before the state is read makes an error in the buffered write show in the result.
    return static_cast<bool>(out.flush());
}

struct PatternSeed {
    const char* name;
    const char* text;
};

// Short on purpose, as the sounds are: each version's shape with every key it knows, once.
constexpr PatternSeed kPatternSeeds[] = {
    {"version1.tamboro", R"({"format": "tamboro-pattern", "version": 1, "tempo": 120, "length": 16, "resolution": "1/16",
"tracks": [{"file": "kick.wav", "steps": "x...x...x...x..."}, {"file": "snare.wav", "steps": "....x.......x..."},
{"file": "c_hihat.wav", "steps": "x.x.x.x.x.x.x.x."}, {"file": "p\udcff.wav", "steps": "................"}]})"},
    {"version2.tamboro", R"({"format": "tamboro-pattern", "version": 2, "tempo": 96, "length": 12, "resolution": "1/8",
"swing": 62.5, "accent": "x.......x.......", "accent_db": 6, "midi_clock": false,
"tracks": [{"file": "kick.wav", "steps": "x...............", "level_db": -6, "pan": -20, "mute": false, "solo": true, "midi_note": 35},
{"file": "snare.wav", "steps": "....x.......x...", "level_db": null}, {"file": "", "steps": "................"},
{"file": "/sounds/hat.wav", "steps": "................", "pan": 100}]})"},
    {"version3.tamboro", R"({"format": "tamboro-pattern", "version": 3, "tempo": 120, "resolution": "1/16", "seed": 7,
"tracks": [{"file": "kick.wav", "choke": 1, "tune": -12.5, "start_ms": 5, "end_ms": 300}, {"file": "snare.wav", "end_ms": null},
{"file": "c_hihat.wav", "choke": 4}, {"file": "hihat.wav", "choke": 4}],
"patterns": [{"length": 8, "accent": "x...............", "tracks": [{"steps": "x...x...........", "velocity": [1,127,100,100,100,100,100,100,100,100,100,100,100,100,100,100],
"probability": [0,50,100,100,100,100,100,100,100,100,100,100,100,100,100,100], "nudge": [-50,50,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
"ratchet": [1,4,1,1,1,1,1,1,1,1,1,1,1,1,1,1], "condition": ["1:2","first","!first","","","","","","","","","","","","",""]},
{"steps": "................"}, {"steps": "................"}, {"steps": "................"}]},
{"length": 4, "tracks": [{"steps": "x..............."}, {"steps": "................"}, {"steps": "................"}, {"steps": "................"}]}],
"song": [{"pattern": 1, "repeats": 2}, {"pattern": 2, "repeats": 99}]})"},
    {"version4.tamboro", R"({"format": "tamboro-pattern", "version": 4, "tempo": 120, "resolution": "1/16",
"humanize_ms": 10, "humanize_velocity": 50, "seed": 3,
"tracks": [{"file": "kick.wav", "name": "Kick"}, {"file": "snare.wav"}, {"file": "c_hihat.wav", "choke": 16}, {"file": "hihat.wav", "choke": 16},
{"file": "tom.wav", "midi_note": 45, "name": "Low tom"}, {"file": ""},
{"kit": "GMRockKit", "instrument": "Kick", "name": "Bass drum"}, {"kit": "kits/R\udcffck", "instrument": "Snare"}],
"patterns": [{"length": 16, "tracks": [{"steps": "x...x...x...x..."}, {"steps": "....x.......x..."}, {"steps": "xxx.............", "length": 3},
{"steps": "x...............", "length": 5}, {"steps": "x.x.x...........", "probability": [50,100,100,100,100,100,100,100,100,100,100,100,100,100,100,100]},
{"steps": "................", "length": 16}, {"steps": "x.......x......."}, {"steps": "....x.......x..."}]},
{"length": 7, "tracks": [{"steps": "x..............."}, {"steps": "................"}, {"steps": "................"},
{"steps": "................"}, {"steps": "................"}, {"steps": "x...............", "length": 1},
{"steps": "x..............."}, {"steps": "................"}]}],
"song": [{"pattern": 2, "repeats": 3}, {"pattern": 1}]})"},
};

// A drumkit.xml of each generation: with instrument components and the namespace, with layers and
// pan_L/pan_R, and with a bare file; with an empty slot, a missing file and a mute group.
using KitSeed = PatternSeed; // a name and the text it holds
// The sample names must match those KitFuzz.cpp creates beside its input: a.wav, b.wav and c.flac.
// lost.wav is the one it does not create, which makes that layer's file missing.
constexpr KitSeed kKitSeeds[] = {
    {"newest.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<drumkit_info xmlns="http://www.hydrogen-music.org/drumkit"><name>N</name><author>A</author><license>GPL</license>
<instrumentList><instrument><id>0</id><name>Kick</name><volume>0.8</volume><pan>-0.3</pan><pitchOffset>1</pitchOffset>
<gain>1.2</gain><applyVelocity>false</applyVelocity><muteGroup>2</muteGroup><midiOutNote>36</midiOutNote>
<sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo><instrumentComponent><component_id>0</component_id>
<layer><filename>a.wav</filename><min>0</min><max>0.5</max><gain>1</gain><pitch>-2</pitch></layer>
<layer><filename>b.wav</filename><min>0.5</min><max>1</max><gain>0.5</gain><pitch>0</pitch></layer>
</instrumentComponent></instrument>
<instrument><id>1</id><name>Hat</name><sampleSelectionAlgo>RANDOM</sampleSelectionAlgo><muteGroup>2</muteGroup>
<instrumentComponent><layer><filename>c.flac</filename></layer><layer><filename>a.wav</filename></layer></instrumentComponent>
</instrument></instrumentList></drumkit_info>)"},
    {"older.xml", R"(<drumkit_info><name>O</name><licence>GPL</licence><instrumentList>
<instrument><id>0</id><name>Snare</name><pan_L>1</pan_L><pan_R>0.5</pan_R><exclude />
<layer><filename>a.wav</filename><min>0</min><max>0.5</max></layer><layer><filename>lost.wav</filename><min>0.5</min><max>1</max></layer>
</instrument><instrument><id>1</id><name></name><volume>0.88</volume><pan_L>1</pan_L><pan_R>1</pan_R></instrument>
</instrumentList></drumkit_info>)"},
    {"oldest.xml", R"(<drumkit_info><name>Old</name><instrumentList>
<instrument><id>0</id><filename>c.flac</filename><name>Kick</name><volume>1</volume><pan_L>0.4</pan_L><pan_R>1</pan_R></instrument>
</instrumentList></drumkit_info>)"},
};

} // namespace

// Exits with 0 when every seed was written, 1 when a folder or a seed failed, and 2 for a wrong
// number of arguments.
int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER PATTERN_FOLDER [KIT_FOLDER]\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const fs::path patterns = argv[2];
    // An empty path stands for no kit folder; both the folder loop and the kit seeds below skip
    // it.
    const fs::path kits = argc == 4 ? argv[3] : "";
    for (const fs::path& made : {folder, patterns, kits}) {
        if (made.empty())
            continue;
        std::error_code error;
        // A folder that already exists is no error, so the program can be run again over the same
        // folders, replacing the seeds of the same names.
        fs::create_directories(made, error);
        if (error) {
            std::fprintf(stderr, "make_fuzz_corpus: %s: %s\n", made.c_str(), error.message().c_str());
            return 1;
        }
    }
    bool ok = true;
    // The write stands before `&& ok` so that one failure does not keep the remaining seeds from
    // being written.
    for (const Seed& seed : kSeeds)
        ok = WriteSeed(folder / seed.name, seed) && ok;
    // Here `ok` comes first: the cut file is made from pcm16.wav, so it is skipped if any sound
    // seed failed.
    ok = ok && WriteTruncated(folder / "pcm16.wav", folder / "truncated.wav");
    ok = WriteText(folder / "notes.txt") && ok;
    for (const PatternSeed& seed : kPatternSeeds)
        ok = WriteText(patterns / seed.name, seed.text) && ok;
    if (!kits.empty()) {
        for (const KitSeed& seed : kKitSeeds)
            ok = WriteText(kits / seed.name, seed.text) && ok;
    }
    return ok ? 0 : 1;
}
