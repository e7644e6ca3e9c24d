// The program's --export with --stems, with no display and no sound: the default kit's four sounds,
// panned, one quieter, the hi-hats a choke pair, as another program reads the files back.
#include "E2eSession.h"

#include <sndfile.h>

namespace {

using namespace e2e;

// Returns the samples interleaved, left and right in turn for stereo. If the file cannot be
// opened, the vector is empty and `channels` keeps the caller's value.
std::vector<short> Samples(const fs::path& path, int& channels)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    // One short per channel in every frame, because sf_readf_short below counts frames, not single
    // samples.
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    channels = info.channels;
    return samples;
}

TEST(StemsRun, TheCommandLineWritesAStemForEachTrackThatAddUpToTheMix)
{
    TempFolder folder;
    for (const char* name : {"kick.wav", "snare.wav", "c_hihat.wav", "hihat.wav"})
        fs::copy_file(fs::path(TAMBORO_BUILD_DIR) / "sounds" / name, folder.path / name);
    // Both hi-hats are in choke group 1 and both are hit on steps 7 and 15, so the sum also
    // depends on the stems handling the choke as the mix does.
    WritePattern(folder / "beat.tamboro", 120, 16, "1/16", {"x.......x.......", "....x.......x...", "x.x.x.x.x.x.x...", "......x.......x."},
                 "", {R"(, "pan": -30)", R"(, "level_db": -6, "pan": 25)", R"(, "choke": 1, "pan": 10)", R"(, "choke": 1, "pan": 10)"});
    const CommandResult ran = RunHeadless({"--export", folder / "out.wav", "--stems", "--loops", "2", folder / "beat.tamboro"});
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.output, "") << "nothing is printed on success";

    int channels = 0;
    const std::vector<short> mix = Samples(folder / "out.wav", channels);
    ASSERT_EQ(channels, 2);
    ASSERT_FALSE(mix.empty());
    // Four 16-bit stems can reach 4 * 32767 = 131068, more than a short holds.
    std::vector<int> sum(mix.size());
    for (const char* name : {"out-01-kick.wav", "out-02-snare.wav", "out-03-c_hihat.wav", "out-04-hihat.wav"}) {
        const std::vector<short> stem = Samples(folder / name, channels);
        // The loop below indexes stem by the mix's size. A stem that could not be opened is empty
        // and stops the test here.
        ASSERT_EQ(stem.size(), mix.size()) << name;
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += stem[i];
    }
    int worst = 0;
    for (std::size_t i = 0; i < sum.size(); ++i)
        worst = std::max(worst, std::abs(sum[i] - mix[i]));
    EXPECT_LE(worst, 4) << "one LSB a stem at most";

    const CommandResult refused = RunHeadless({"--export", folder / "out.mid", "--stems", folder / "beat.tamboro"});
    EXPECT_EQ(refused.status, 2);
    // rfind from position 0 matches only at the very start, so the message must come first, though
    // more text may follow.
    EXPECT_EQ(refused.output.rfind("tamboro: --stems goes with an audio file: OUT.wav or OUT.flac\n", 0), 0u) << refused.output;
}

} // namespace
