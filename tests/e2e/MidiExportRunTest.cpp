// The program's --export to a .mid file, with no display and no sound: the pattern or song it chose and
// the passes it was asked for, as another program's reader sees them.
#include "E2eSession.h"

#include "../FileContents.h"
#include "../MidiFileReading.h"

namespace {

using namespace e2e;

// Two patterns, 8 and 12 steps, in a song of three passes of the first and one of the second; none of
// its sounds exists, and none is needed.
void WriteSong(const fs::path& path)
{
    std::ofstream(path) << R"({ "format": "tamboro-pattern", "version": 3, "tempo": 120, "resolution": "1/16",
        "tracks": [ { "file": "none.wav" }, { "file": "snare.wav" }, { "file": "c_hihat.wav" }, { "file": "hihat.wav" } ],
        "patterns": [
          { "length": 8, "tracks": [ { "steps": "x...x..........." }, { "steps": "................" },
                                     { "steps": "................" }, { "steps": "................" } ] },
          { "length": 12, "tracks": [ { "steps": "................" }, { "steps": "..x............." },
                                      { "steps": "................" }, { "steps": "................" } ] } ],
        "song": [ { "pattern": 1, "repeats": 3 }, { "pattern": 2, "repeats": 1 } ] })";
}

TEST(MidiExportRun, TheCommandLineWritesTheChosenPassesToAMidiFile)
{
    TempFolder folder;
    WriteSong(folder / "song.tamboro");
    const struct {
        std::vector<std::string> options;
        std::int64_t end;              // the tempo track's end, in ticks
        long numerator, denominator;   // the first time signature
        std::vector<std::string> names; // the tracks after the tempo's
        std::size_t notes;              // note-ons and note-offs
    } cases[] = {
        {{}, (3 * 8 + 12) * 240, 2, 4, {"none", "snare"}, 2 * (6 + 1)}, // the song once, by default
        {{"--pattern", "2", "--loops", "3"}, 3 * 12 * 240, 3, 4, {"snare"}, 2 * 3},
        {{"--pattern", "1"}, 4 * 8 * 240, 2, 4, {"none"}, 2 * 8},         // a pattern four times, by default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "the song" : c.options[1]);
        const fs::path output = folder.path / "out.mid";
        std::vector<std::string> arguments{"--export", output.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(folder / "song.tamboro");
        const CommandResult ran = RunHeadless(arguments);
        ASSERT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(ran.output, "") << "nothing is printed on success";
        const ReadMidiFile read = ReadWithMido(output);
        if (read.status == 77)
            GTEST_SKIP() << "python3-mido is not installed";
        ASSERT_EQ(read.status, 0) << read.problem;
        ASSERT_EQ(read.tracks.size(), 1 + c.names.size());
        EXPECT_EQ(read.tracks[0].end, c.end);
        ASSERT_FALSE(read.tracks[0].events.empty());
        EXPECT_EQ(read.tracks[0].events[0].values, (std::vector<long>{c.numerator, c.denominator, 24, 8}));
        std::size_t notes = 0;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(read.tracks[i + 1].name, c.names[i]);
            notes += read.tracks[i + 1].events.size();
        }
        EXPECT_EQ(notes, c.notes);
    }
    // A tempo a MIDI file cannot say: one line, and the file written before stays.
    const std::string before = Contents(folder / "out.mid");
    WritePattern(folder / "slow.tamboro", 3, 16, "1/16", {"x...............", "................", "................", "................"});
    const CommandResult refused = RunHeadless({"--export", folder / "out.mid", folder / "slow.tamboro"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "tamboro: a MIDI file holds tempos from 4 to 60000000 beats per minute, not 3\n");
    EXPECT_EQ(Contents(folder / "out.mid"), before);
}

} // namespace
