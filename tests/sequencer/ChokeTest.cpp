// Choke groups: a note on a track ends the sounds of the other tracks of its group, in the sequencer's
// every mode and in the export, sample for sample; and a trimmed sound in the export.
#include "sequencer/PatternExport.h"
#include "sequencer/SequencerCore.h"

#include "../LeftChannel.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Chokes final : SequencerSink {
    std::vector<std::tuple<int, std::int64_t, bool>> heard; // track, frame, choked (else a note)
    void note(int track, std::int64_t frame, float, int) override { heard.emplace_back(track, frame, false); }
    void choke(int track, std::int64_t frame) override { heard.emplace_back(track, frame, true); }
};

TEST(Choke, ANoteEndsTheOtherTracksOfItsGroupOnItsFrame)
{
    PlaySnapshot play;
    play.length = 4;
    play.chokeGroups = {2, 0, 1, 1}; // the hi-hats choke each other; the kick is alone in group 2
    for (const auto& [track, step] : {std::pair{1, 0}, {2, 1}, {3, 2}, {4, 3}})
        CheckCell(play.cells, track, step);
    using Heard = std::tuple<int, std::int64_t, bool>;
    const std::vector<Heard> expected{{1, 0, false}, {2, 1000, false}, {4, 2000, true}, {3, 2000, false},
                                      {3, 3000, true}, {4, 3000, false}};
    {
        SCOPED_TRACE("on the own tempo");
        Sequencer sequencer;
        sequencer.start({.origin = 0, .framesPerStep = 1000, .first = 0}, false);
        Chokes sink;
        sequencer.render(play, 0, 4000, sink);
        EXPECT_EQ(sink.heard, expected);
    }
    {
        SCOPED_TRACE("step by step, as another program places them");
        Sequencer sequencer;
        Chokes sink;
        for (int step = 0; step < 4; ++step)
            sequencer.playStep(play, step, step * 1000, 1000, 48000, sink);
        EXPECT_EQ(sink.heard, expected);
    }
    for (int other = 1; other <= kMaxTracks; ++other)
        EXPECT_FALSE(NoteChokes(play, 2, other)) << "no group, no choke: track " << other;
}

// A pad's note and a track heard on its own choke as a step's note does: the core decides for them too.
TEST(Choke, AHitFromOutsideThePatternEndsTheOthersOfItsGroupFirst)
{
    PlaySnapshot play;
    play.chokeGroups = {0, 2, 2, 2};
    play.midiNotes = {36, 42, 42, 46};
    using Heard = std::tuple<int, std::int64_t, bool>;
    Chokes sink;
    PlayOutsideHit(play, 3, 700, kDefaultVelocity, 0, sink);
    PlayOutsideHit(play, 1, 800, kDefaultVelocity, 0, sink);
    EXPECT_EQ(sink.heard, (std::vector<Heard>{{2, 700, true}, {4, 700, true}, {3, 700, false}, {1, 800, false}}));
    EXPECT_EQ(TracksOfNote(play, 42), (std::array<bool, kMaxTracks>{false, true, true, false})) << "one note, two pads";
    EXPECT_EQ(TracksOfNote(play, 50), (std::array<bool, kMaxTracks>{}));
    EXPECT_FLOAT_EQ(GainOfVelocity(127), 1.27f) << "a pad's velocity as a step's";
}

void WriteTone(const fs::path& path, int frames, short level)
{
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::vector<short> samples(static_cast<std::size_t>(frames), level);
    sf_write_short(file, samples.data(), frames);
    sf_close(file);
}

// The open hi-hat rings for half a second; the closed one, two steps later, chokes it: silent from the
// closed one's frame on, after a fade of at most 2 ms. Out of a group the open one rings on.
TEST(Choke, TheExportSilencesAChokedSoundAfterItsFade)
{
    TempFolder folder;
    WriteTone(folder / "open.wav", 24000, 8000);
    WriteTone(folder / "closed.wav", 100, 16000);
    auto render = [&](int closedGroup) {
        Beat pattern;
        pattern.patterns[0].length = 4;
        pattern.tracks[2].file = (folder.path / "closed.wav").string();
        pattern.patterns[0].tracks[2].steps = {false, false, true};
        pattern.tracks[3].file = (folder.path / "open.wav").string();
        pattern.patterns[0].tracks[3].steps = {true};
        pattern.tracks[2].mix.choke = closedGroup;
        pattern.tracks[3].mix.choke = 1;
        EXPECT_EQ(ExportPattern(pattern, folder / "out.wav", 1), "");
        return LeftChannel(folder / "out.wav");
    };
    constexpr std::size_t kClosed = 12000; // step 2 at 120 BPM, 1/16
    const float open = 8000.0f / 32768.0f;
    const std::vector<float> choked = render(1);
    ASSERT_GT(choked.size(), kClosed + 200);
    EXPECT_FLOAT_EQ(choked[kClosed - 200], open) << "whole until its fade";
    EXPECT_LT(choked[kClosed - 1], open / 10) << "faded out by the closed hi-hat's frame";
    for (std::size_t frame = kClosed; frame < kClosed + 100; ++frame)
        ASSERT_FLOAT_EQ(choked[frame], 16000.0f / 32768.0f) << "only the closed one sounds, frame " << frame;
    for (std::size_t frame = kClosed + 100; frame < choked.size(); ++frame)
        ASSERT_EQ(choked[frame], 0.0f) << "the choked sound is silent, frame " << frame;

    const std::vector<float> ringing = render(0);
    ASSERT_GT(ringing.size(), 20000u);
    EXPECT_FLOAT_EQ(ringing[kClosed + 1000], open) << "out of its group it rings on";
}

// Hits of one group on one frame all sound: two tracks of a group on the same step mix as their sum, out
// of a group or in one. One frame apart (a nudge of 1 % of a step 100 frames long), the later one cuts
// the earlier.
TEST(Choke, HitsOfOneGroupOnTheSameFrameAllSound)
{
    TempFolder folder;
    WriteTone(folder / "a.wav", 4800, 3000);
    WriteTone(folder / "b.wav", 4800, 5000);
    auto render = [&](int group, bool withA, bool withB, int nudgeB = 0) {
        Beat pattern;
        pattern.patterns[0].length = 4;
        pattern.tempo = 7200; // 100 frames a step at 1/16
        pattern.tracks[0].file = (folder.path / "a.wav").string();
        pattern.patterns[0].tracks[0].steps = {withA};
        pattern.tracks[1].file = (folder.path / "b.wav").string();
        pattern.patterns[0].tracks[1].steps = {withB};
        pattern.patterns[0].tracks[1].values[0].nudge = static_cast<std::int8_t>(nudgeB);
        pattern.tracks[0].mix.choke = pattern.tracks[1].mix.choke = group;
        EXPECT_EQ(ExportPattern(pattern, folder / "out.wav", 1), "");
        return LeftChannel(folder / "out.wav");
    };
    const std::vector<float> a = render(0, true, false);
    const std::vector<float> b = render(0, false, true);
    ASSERT_GE(a.size(), 4800u);
    ASSERT_GE(b.size(), 4800u);
    for (const int group : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "group " << group);
        const std::vector<float> both = render(group, true, true);
        ASSERT_GE(both.size(), 4800u);
        for (std::size_t frame = 0; frame < 4800; ++frame)
            ASSERT_FLOAT_EQ(both[frame], a[frame] + b[frame]) << "frame " << frame;
    }
    const std::vector<float> apart = render(1, true, true, 1);
    ASSERT_GE(apart.size(), 4801u);
    EXPECT_FLOAT_EQ(apart[0], a[0]) << "the earlier sounds on its frame";
    for (std::size_t frame = 1; frame < 4801; ++frame)
        ASSERT_FLOAT_EQ(apart[frame], b[frame - 1]) << "only the later sounds from its frame on, frame " << frame;
}

// A trimmed sound starts on its step's frame with the sample at its start; a tuned one is shorter.
TEST(SoundShapeInExport, ATrimmedSoundStartsOnItsStepWithItsStartsSample)
{
    TempFolder folder;
    {
        SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
        SNDFILE* file = sf_open((folder / "ramp.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::vector<short> ramp(4800);
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<short>(100 + i * 5);
        sf_write_short(file, ramp.data(), static_cast<sf_count_t>(ramp.size()));
        sf_close(file);
    }
    Beat pattern;
    pattern.patterns[0].length = 2;
    pattern.tracks[0].file = (folder.path / "ramp.wav").string();
    pattern.patterns[0].tracks[0].steps = {false, true};
    pattern.tracks[0].mix.startMs = 10; // 480 frames in
    pattern.tracks[0].mix.endMs = 50;
    ASSERT_EQ(ExportPattern(pattern, folder / "out.wav", 1), "");
    const std::vector<float> left = LeftChannel(folder / "out.wav");
    constexpr std::size_t kStep = 6000;
    ASSERT_GT(left.size(), kStep + 2000);
    EXPECT_EQ(left[kStep - 1], 0.0f) << "nothing before its step";
    EXPECT_FLOAT_EQ(left[kStep], static_cast<float>(100 + 480 * 5) / 32768.0f) << "its start's sample, on the step's frame";
    EXPECT_EQ(left[kStep + 1920], 0.0f) << "and nothing past its end (40 ms)";
}

} // namespace
