/*
 * Checks how ParseCommandLine turns a list of arguments into a CommandLine, and that the usage
 * text names what it should. Tables of argument lists give the expected action, pattern file and a
 * piece of the message; a loop parses each row and compares the result field by field. Values that
 * the tables do not carry, such as the chosen output, the clock source and the defaults, are
 * checked by single calls after the loops. The parser is called with plain strings, so no pattern
 * or audio file has to exist.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;

// One table covers the actions, the refusals and the rules between options. A repeated option is
// refused even when both values agree, as with --audio jack twice, and --jack-outputs depends on
// the output the whole line ends up with: --sync midi beside it is enough, since that selects
// JACK, while --jack-outputs tracks alone is refused.
TEST(CommandLine, ReadsTheOptionsAndOnePatternFile)
{
    const struct {
        // The arguments as the parser takes them, without the program's name: an empty list is a
        // plain start.
        std::vector<std::string> arguments;
        Action action;
        std::string patternFile; // empty: none
        std::string problem;     // a part of it; empty: there is none
    } cases[] = {
        {{}, Action::Run, "", ""},
        {{"beat.tamboro"}, Action::Run, "beat.tamboro", ""},
        {{"--help"}, Action::Help, "", ""},
        {{"beat.tamboro", "--help"}, Action::Help, "", ""},
        {{"--version"}, Action::Version, "", ""},
        {{"--version", "--help"}, Action::Version, "", ""},
        {{"--help", "--export", "out.wav"}, Action::Help, "", ""},
        // An unknown option or a bad value is refused wherever it stands, --help and --version or not.
        {{"--help", "--bogus"}, Action::Refuse, "", "unknown option: --bogus"},
        {{"-h", "--bogus"}, Action::Refuse, "", "unknown option: --bogus"},
        {{"--version", "--bogus"}, Action::Refuse, "", "unknown option: --bogus"},
        {{"--bogus", "--help"}, Action::Refuse, "", "unknown option: --bogus"},
        {{"--help", "--audio", "alsa"}, Action::Refuse, "", "--audio needs pulse, sdl or jack"},
        {{"--loud"}, Action::Refuse, "", "unknown option: --loud"},
        {{"-x"}, Action::Refuse, "", "unknown option: -x"},
        {{"a.tamboro", "b.tamboro"}, Action::Refuse, "", "one pattern file at most"},
        {{"--", "-odd name.tamboro"}, Action::Run, "-odd name.tamboro", ""},
        {{"-"}, Action::Run, "-", ""},
        {{"--export", "out.wav", "beat.tamboro"}, Action::Export, "beat.tamboro", ""},
        {{"--export", "out.wav", "--loops", "2", "beat.tamboro"}, Action::Export, "beat.tamboro", ""},
        {{"--export", "out.wav"}, Action::Refuse, "", "needs the pattern file"},
        {{"beat.tamboro", "--export"}, Action::Refuse, "", "needs the audio file"},
        {{"--export", "out.wav", "--loops", "0", "beat.tamboro"}, Action::Refuse, "", "--loops needs"},
        {{"--export", "out.wav", "--loops", "2x", "beat.tamboro"}, Action::Refuse, "", "--loops needs"},
        {{"--loops", "2", "beat.tamboro"}, Action::Refuse, "", "--loops goes with --export"},
        {{"--export", "a.wav", "--export", "out.wav", "beat.tamboro"}, Action::Refuse, "", "--export goes once"},
        {{"--export", "out.wav", "--loops", "2", "--loops", "3", "beat.tamboro"}, Action::Refuse, "", "--loops goes once"},
        {{"--export", "out.wav", "--pattern", "16", "beat.tamboro"}, Action::Export, "beat.tamboro", ""},
        {{"--export", "out.wav", "beat.mid"}, Action::Export, "beat.mid", ""},
        {{"--export", "Out.TAMBORO", "--loops", "2", "beat.mid"}, Action::Refuse, "", "--loops goes with an audio export"},
        {{"--export", "out.wav", "--pattern", "0", "beat.tamboro"}, Action::Refuse, "", "--pattern needs a pattern's number from 1 to 16"},
        {{"--export", "out.wav", "--pattern", "17", "beat.tamboro"}, Action::Refuse, "", "--pattern needs a pattern's number from 1 to 16"},
        {{"--export", "out.wav", "--pattern", "1", "--pattern", "2", "beat.tamboro"}, Action::Refuse, "", "--pattern goes once"},
        {{"--pattern", "2", "beat.tamboro"}, Action::Refuse, "", "--pattern goes with --export"},
        // The window system's own options are Qt's to take, with their values.
        {{"-platform", "offscreen", "beat.tamboro"}, Action::Run, "beat.tamboro", ""},
        {{"--platform", "offscreen"}, Action::Run, "", ""},
        {{"-style=Fusion", "-reverse", "-display", ":0", "beat.tamboro"}, Action::Run, "beat.tamboro", ""},
        {{"-platform"}, Action::Refuse, "", "-platform needs a value"},
        {{"-reverse=yes"}, Action::Refuse, "", "unknown option"},
        {{"--audio", "pulse", "beat.tamboro"}, Action::Run, "beat.tamboro", ""},
        {{"--audio", "jack", "beat.tamboro"}, Action::Run, "beat.tamboro", ""},
        {{"--audio", "alsa"}, Action::Refuse, "", "--audio needs pulse, sdl or jack"},
        {{"--audio"}, Action::Refuse, "", "--audio needs pulse, sdl or jack"},
        {{"--sync", "midi", "beat.tamboro"}, Action::Run, "beat.tamboro", ""},
        {{"--audio", "jack", "--sync", "jack"}, Action::Run, "", ""},
        {{"--audio", "pulse", "--sync", "jack"}, Action::Refuse, "", "--sync needs the JACK output"},
        {{"--sync", "ltc"}, Action::Refuse, "", "--sync needs midi or jack"},
        {{"--sync"}, Action::Refuse, "", "--sync needs midi or jack"},
        {{"--audio", "pulse", "--audio", "jack"}, Action::Refuse, "", "--audio goes once"},
        {{"--audio", "jack", "--audio", "jack"}, Action::Refuse, "", "--audio goes once"},
        {{"--sync", "jack", "--sync", "midi"}, Action::Refuse, "", "--sync goes once"},
        {{"--help", "--sync", "midi", "--sync", "midi"}, Action::Refuse, "", "--sync goes once"},
        {{"--audio", "jack", "--jack-outputs", "tracks"}, Action::Run, "", ""},
        {{"--jack-outputs", "mix", "--audio", "jack", "beat.tamboro"}, Action::Run, "beat.tamboro", ""},
        {{"--sync", "midi", "--jack-outputs", "tracks"}, Action::Run, "", ""},
        {{"--jack-outputs", "tracks"}, Action::Refuse, "", "--jack-outputs needs the JACK output (--audio jack)"},
        {{"--audio", "pulse", "--jack-outputs", "tracks"}, Action::Refuse, "", "--jack-outputs needs the JACK output (--audio jack)"},
        {{"--audio", "jack", "--jack-outputs", "stems"}, Action::Refuse, "", "--jack-outputs needs tracks or mix"},
        {{"--audio", "jack", "--jack-outputs"}, Action::Refuse, "", "--jack-outputs needs tracks or mix"},
        {{"--audio", "jack", "--jack-outputs", "mix", "--jack-outputs", "tracks"}, Action::Refuse, "", "--jack-outputs goes once"},
    };
    // Failures here are EXPECTs, so one bad row does not stop the rows after it.
    for (const auto& c : cases) {
        const CommandLine line = ParseCommandLine(c.arguments);
        // front() on an empty vector is undefined, and the first row has no arguments, hence the
        // substitute text. The trace shows just the first argument, which many rows share; the
        // streamed problem text helps tell them apart.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        EXPECT_EQ(line.action, c.action);
        // value_or makes a missing file compare equal to the table's empty string. The rows for
        // Help, Version and Refuse all expect it empty, even where a file was given: "beat.tamboro
        // --help" must come back without one.
        EXPECT_EQ(line.patternFile.value_or(""), c.patternFile);
        // The two cases need different checks because searching for an empty string succeeds in
        // any text: find alone would let an unexpected message through on a row that should be
        // taken.
        if (c.problem.empty())
            EXPECT_EQ(line.problem, "") << "a line taken has no problem";
        else
            EXPECT_NE(line.problem.find(c.problem), std::string::npos) << line.problem;
        // Each row that expects Export writes to out.wav, so the name can stand here instead of in
        // a column; a new export row with another name would fail.
        if (line.action == Action::Export) {
            EXPECT_EQ(line.exportFile, "out.wav");
            // A row with a count has five arguments: --export, out.wav, the option, its value, the
            // file. The size is tested first, so index 2 is read only when it exists, and the
            // value must be 2 for --loops.
            const bool loops = c.arguments.size() == 5 && c.arguments[2] == "--loops";
            const bool pattern = c.arguments.size() == 5 && c.arguments[2] == "--pattern";
            // An option that was not given has to stay nullopt rather than become a default
            // number, so that the two can be told apart later.
            EXPECT_EQ(line.loops, loops ? std::optional(2) : std::nullopt) << "left to the file: its song or its pattern";
            // The number is kept as typed, counted from 1: "--pattern 16" gives 16, the highest
            // one taken, while the rows with 0 and 17 are refused.
            EXPECT_EQ(line.pattern, pattern ? std::optional(16) : std::nullopt);
        }
    }
    // The first element spells out std::pair so that the braces after it have a type to convert
    // to.
    for (const auto& [value, kind] : {std::pair{"pulse", audio::OutputKind::Pulse}, {"sdl", audio::OutputKind::Sdl}})
        EXPECT_EQ(ParseCommandLine({"--audio", value}).audio, kind) << value;
    EXPECT_EQ(ParseCommandLine({}).audio, audio::OutputKind::Automatic);
    // Another program's clock comes in through JACK: following it chooses that output.
    for (const auto& [value, source] : {std::pair{"midi", SyncSource::Midi}, {"jack", SyncSource::Jack}}) {
        // No --audio is given here, so the JACK output can come only from --sync. An explicit
        // --audio pulse is not overridden; the table expects that line to be refused.
        const CommandLine line = ParseCommandLine({"--sync", value});
        EXPECT_EQ(line.sync, source) << value;
        EXPECT_EQ(line.audio, audio::OutputKind::Jack) << value;
    }
    EXPECT_EQ(ParseCommandLine({}).sync, SyncSource::Own);
    EXPECT_EQ(ParseCommandLine({"--audio", "jack", "--jack-outputs", "tracks"}).jackOutputs, JackOutputs::Tracks);
    EXPECT_EQ(ParseCommandLine({"--audio", "jack", "--jack-outputs", "mix"}).jackOutputs, JackOutputs::Mix);
    // Without --jack-outputs the result is the same as asking for mix.
    EXPECT_EQ(ParseCommandLine({"--audio", "jack"}).jackOutputs, JackOutputs::Mix);
}

// --stems asks an audio export for each track alone too; it means nothing elsewhere.
TEST(CommandLine, StemsGoWithAnAudioExport)
{
    // The second row puts --stems first and writes the extension in capitals: neither the order
    // nor the case of the file name may matter. A MIDI export is refused because it is not an
    // audio file.
    const struct {
        std::vector<std::string> arguments;
        std::string problem; // a part of it; empty: taken, with stems
    } cases[] = {
        {{"--export", "out.wav", "--stems", "beat.tamboro"}, ""},
        {{"--stems", "--export", "OUT.FLAC", "beat.tamboro"}, ""},
        {{"--export", "out.mid", "--stems", "beat.tamboro"}, "--stems goes with an audio file"},
        {{"--export", "out.wav", "--stems", "--stems", "beat.tamboro"}, "--stems goes once"},
        {{"--stems", "beat.tamboro"}, "--stems goes with --export"},
    };
    for (const auto& c : cases) {
        // Index 1 needs at least two arguments in each row.
        SCOPED_TRACE(c.arguments[1]);
        const CommandLine line = ParseCommandLine(c.arguments);
        if (c.problem.empty()) {
            EXPECT_EQ(line.action, Action::Export) << line.problem;
            EXPECT_TRUE(line.stems);
        } else {
            EXPECT_EQ(line.action, Action::Refuse);
            EXPECT_NE(line.problem.find(c.problem), std::string::npos) << line.problem;
        }
    }
    // Stems are off unless asked for, so a plain audio export stays a single file.
    EXPECT_FALSE(ParseCommandLine({"--export", "out.wav", "beat.tamboro"}).stems);
    EXPECT_NE(Usage().find("--stems"), std::string::npos);
}

TEST(CommandLine, UsageNamesEveryOption)
{
    // Besides options, the list holds the file kinds and the keyboard shortcuts the text must
    // mention. The search is a case-sensitive substring match, so rewording around a name is free
    // but respelling it fails, with the name in the message.
    for (const char* option : {"--help", "--version", "--export", "--loops", "--audio", "--sync", "--jack-outputs", "FILE.tamboro",
                               "FILE.mid", "Ctrl+O", "Ctrl+S",
                               "Ctrl+Shift+S", "Ctrl+E"})
        EXPECT_NE(Usage().find(option), std::string::npos) << option;
}

} // namespace
