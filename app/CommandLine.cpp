/*
 * Turns the program's arguments into one CommandLine value, and holds the help text. A single pass
 * over the arguments fills in the value and stops with a Refuse result at the first argument it
 * cannot take; the rules that tie options to each other are checked after the pass, so the order
 * of options on the line does not matter to them. Nothing is printed and no file is opened here:
 * main acts on the returned action and prints the problem or the usage. The small helpers above
 * the parser judge names, numbers and file endings.
 */
#include "CommandLine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <string_view>

namespace {

// The window system's own options, which Qt takes from the same command line: they are passed over
// here, so that the command line is judged whole before any display is touched.
constexpr std::array<std::string_view, 14> kWindowSystemOptionsWithValue{
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "session", "display", "geometry", "style", "stylesheet", "name", "title"};
// A name listed here takes no argument after it, while one in the list above swallows the next
// argument. A name in the wrong list would make the parser skip a pattern file or take an option's
// value for one.
constexpr std::array<std::string_view, 5> kWindowSystemFlags{"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The option's name without its dashes ("-platform", "--platform") and any "=value", or empty.
std::string_view WindowSystemName(std::string_view argument, bool& hasValue)
{
    // A lone "-" or a word without a dash gives the empty name, which neither list holds.
    // `hasValue` is then left as the caller set it.
    if (argument.size() < 2 || argument[0] != '-')
        return {};
    // At most two dashes go: "---sync" leaves "-sync", which matches nothing.
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    const auto equals = argument.find('=');
    hasValue = equals != std::string_view::npos;
    // Without an equals sign `equals` is npos, and substr takes the whole rest. "--style=fusion"
    // gives "style" with `hasValue` true.
    return argument.substr(0, equals);
}

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A whole number from `low` to `high`, written as nothing else.
std::optional<int> WholeNumber(const std::string& value, int low, int high)
{
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars skips no blanks and takes no plus sign, so " 4" and "+4" fail, as does an empty
    // value. "12x" stops before the end, and a number too large for an int sets `error`.
    if (error != std::errc() || end != value.data() + value.size() || number < low || number > high)
        return std::nullopt;
    return number;
}

// Whether `text` ends in `end`, whatever the case of its letters.
bool LowercaseEnd(std::string_view text, std::string_view end)
{
    // The length is compared first, as stepping back from the end of a shorter text would leave
    // it. Only `text` is folded, so `end` must be given in lowercase: "OUT.WAV" ends in ".wav".
    return text.size() >= end.size() &&
           std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char lower, char c) { return lower == (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
}

// Whether an export writes a pattern file: by the name's extension, in any case.
bool NamesPatternFile(const std::string& file)
{
    // The extension starts at the name's last dot, so "a.b.TAMBORO" counts. A file named just
    // ".tamboro" has no extension to std::filesystem and does not.
    std::string extension = std::filesystem::path(file).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
    return extension == ".tamboro";
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    bool audioChosen = false;
    bool syncChosen = false;
    // Mix is both the default and a value that can be asked for, so `line.jackOutputs` alone
    // cannot tell whether the option was given.
    bool jackOutputsChosen = false;
    // --help and --version answer only a line whose every option is known and well formed.
    std::optional<CommandLine::Action> asked;
    // Builds a fresh result, so nothing gathered before the mistake reaches the caller. That is
    // why a branch below may store a value before it checks for a repeat.
    auto refuse = [](std::string problem) { return CommandLine{.action = CommandLine::Action::Refuse, .problem = std::move(problem)}; };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            // The first of the two asked for wins: "--version --help" prints the version.
            asked = asked.value_or(CommandLine::Action::Help);
        } else if (!optionsEnded && argument == "--version") {
            asked = asked.value_or(CommandLine::Action::Version);
        } else if (!optionsEnded && argument == "--export") {
            // The next argument is taken as the file whatever it looks like, even one that starts
            // with a dash.
            if (i + 1 == arguments.size())
                return refuse("--export needs the audio file to write");
            // Inside the loop the action is still Run until an export is named, so it doubles as
            // the mark that --export was seen.
            if (line.action == CommandLine::Action::Export)
                return refuse("--export goes once: one audio file at a time");
            line.action = CommandLine::Action::Export;
            line.exportFile = arguments[++i];
        } else if (!optionsEnded && argument == "--loops") {
            // A missing value becomes the empty string, which WholeNumber refuses, so "--loops" at
            // the end of the line gets the same message as "--loops 0".
            const auto count = WholeNumber(i + 1 < arguments.size() ? arguments[++i] : "", 1, 1000);
            if (!count)
                return refuse("--loops needs a number of passes from 1 to 1000");
            if (line.loops)
                return refuse("--loops goes once");
            line.loops = count;
        } else if (!optionsEnded && argument == "--pattern") {
            const auto number = WholeNumber(i + 1 < arguments.size() ? arguments[++i] : "", 1, kMaxPatterns);
            if (!number)
                return refuse("--pattern needs a pattern's number from 1 to 16");
            if (line.pattern)
                return refuse("--pattern goes once");
            line.pattern = number;
        } else if (!optionsEnded && argument == "--stems") {
            if (line.stems)
                return refuse("--stems goes once");
            line.stems = true;
        } else if (!optionsEnded && argument == "--audio") {
            const std::string value = i + 1 < arguments.size() ? arguments[++i] : "";
            if (value == "pulse")
                line.audio = audio::OutputKind::Pulse;
            else if (value == "sdl")
                line.audio = audio::OutputKind::Sdl;
            else if (value == "jack")
                line.audio = audio::OutputKind::Jack;
            else
                return refuse("--audio needs pulse, sdl or jack");
            if (audioChosen)
                return refuse("--audio goes once: one output");
            audioChosen = true;
        } else if (!optionsEnded && argument == "--sync") {
            const std::string value = i + 1 < arguments.size() ? arguments[++i] : "";
            if (value == "midi")
                line.sync = SyncSource::Midi;
            else if (value == "jack")
                line.sync = SyncSource::Jack;
            else
                return refuse("--sync needs midi or jack");
            if (syncChosen)
                return refuse("--sync goes once: one source");
            syncChosen = true;
        } else if (!optionsEnded && argument == "--jack-outputs") {
            const std::string value = i + 1 < arguments.size() ? arguments[++i] : "";
            if (value == "tracks")
                line.jackOutputs = JackOutputs::Tracks;
            else if (value == "mix")
                line.jackOutputs = JackOutputs::Mix;
            else
                return refuse("--jack-outputs needs tracks or mix");
            if (jackOutputsChosen)
                return refuse("--jack-outputs goes once");
            jackOutputsChosen = true;
        } else if (bool hasValue = false; !optionsEnded && Contains(kWindowSystemFlags, WindowSystemName(argument, hasValue)) && !hasValue) {
            // the window system's; Qt reads it
        } else if (!optionsEnded && Contains(kWindowSystemOptionsWithValue, WindowSystemName(argument, hasValue))) {
            // The order of the test matters: "-platform=xcb" carries its value and must not move
            // `i`, while "-platform xcb" steps over "xcb" so that it is not taken for the pattern
            // file. As the last argument, the option moves `i` to the size and is refused.
            if (!hasValue && ++i == arguments.size())
                return refuse(argument + " needs a value");
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            // A lone "-" is too short to be an option and goes on to be a file name. After "--" so
            // does a name such as "-beat.tamboro".
            return refuse("unknown option: " + argument);
        } else if (line.patternFile) {
            return refuse("one pattern file at most: " + argument);
        } else {
            line.patternFile = argument;
        }
    }
    // Comes before the checks of combinations, so "--help --loops 2" still prints the help
    // although --loops lacks its --export.
    if (asked)
        return {.action = *asked};
    // Another program's clock comes in through JACK: following it chooses JACK's output.
    if (line.sync != SyncSource::Own) {
        // An output named on the line is not overridden: "--sync midi --audio sdl" is refused,
        // while "--sync midi" alone takes JACK.
        if (audioChosen && line.audio != audio::OutputKind::Jack)
            return refuse("--sync needs the JACK output (--audio jack)");
        line.audio = audio::OutputKind::Jack;
    }
    // Must follow the step above, which may have just chosen JACK: "--sync jack --jack-outputs
    // tracks" passes without --audio.
    if (jackOutputsChosen && line.audio != audio::OutputKind::Jack)
        return refuse("--jack-outputs needs the JACK output (--audio jack)");
    if (line.loops && line.action != CommandLine::Action::Export)
        return refuse("--loops goes with --export");
    if (line.pattern && line.action != CommandLine::Action::Export)
        return refuse("--pattern goes with --export");
    if (line.stems && line.action != CommandLine::Action::Export)
        return refuse("--stems goes with --export");
    // The check above has made sure that this is an export, so `exportFile` has been set. A .mid
    // or .tamboro file is refused here.
    if (line.stems && !LowercaseEnd(line.exportFile, ".wav") && !LowercaseEnd(line.exportFile, ".flac"))
        return refuse("--stems goes with an audio file: OUT.wav or OUT.flac");
    // The export in main dereferences `patternFile` without a test and relies on this check.
    if (line.action == CommandLine::Action::Export && !line.patternFile)
        return refuse("--export needs the pattern file to render");
    // --loops is still accepted for a .mid file, whose export is given the number of passes.
    if (line.loops && NamesPatternFile(line.exportFile))
        return refuse("--loops goes with an audio export: a pattern file holds the beat, not its passes");
    // The action is Run or Export here. An export may still carry --audio, --sync or
    // --jack-outputs, which main's export does not read.
    return line;
}

std::string Usage()
{
    // The adjacent literals join into one string that ends in a newline, which main prints as it
    // stands. The numbers in it are plain text: a change to kDefaultExportLoops or
    // kDefaultSongExportLoops has to be repeated here by hand.
    return "Usage: tamboro [--audio pulse|sdl|jack] [--sync midi|jack] [--jack-outputs tracks|mix]\n"
           "               [FILE.tamboro|FILE.mid]\n"
           "       tamboro --export OUT.wav|OUT.flac|OUT.mid|OUT.tamboro [--loops N] [--pattern N] [--stems]\n"
           "               FILE.tamboro|FILE.mid\n"
           "A drum machine: four tracks to begin with, up to 32.\n"
           "\n"
           "  FILE.tamboro      start with this pattern instead of the defaults\n"
           "  FILE.mid          start with the drums of this MIDI file, imported as a new beat\n"
           "  --export OUT      render the pattern to OUT (16-bit WAV, or FLAC by its extension, 48 kHz\n"
           "                    stereo; or its MIDI notes to a .mid file) without a window or a sound\n"
           "                    device, and exit; OUT.tamboro writes the beat (an imported one, say)\n"
           "                    as a pattern file instead\n"
           "  --loops N         passes to render, then the sounds' tail: through the file's song (default\n"
           "                    1), or through its pattern when it has no song (default 4)\n"
           "  --pattern N       render pattern N of the file alone, as a file of one pattern\n"
           "  --stems           also write each track heard in the mix alone, beside OUT: OUT-01-kick.wav,\n"
           "                    OUT-02-snare.wav, ... (audio files only)\n"
           "  --audio OUTPUT    play through this output: pulse (PulseAudio or PipeWire, natively), sdl\n"
           "                    (SDL's, for ALSA and the rest) or jack (a client \"tamboro\" of a running JACK\n"
           "                    server, ports out_1 and out_2); by default pulse where a server answers\n"
           "  --sync SOURCE     follow another program's clock through JACK: midi (the clock and Start/Stop\n"
           "                    on tamboro:midi_in) or jack (JACK's transport, and its bars and beats when a\n"
           "                    timebase master gives them); Start and Stop then start and stop that source\n"
           "  --jack-outputs tracks|mix\n"
           "                    with --audio jack: tracks adds the ports track_N_1 and track_N_2 for each\n"
           "                    track N, each carrying that track alone (after its level, pan, mute and\n"
           "                    solo), beside out_1 and out_2, which carry the mix; mix (the default) has\n"
           "                    out_1 and out_2 alone\n"
           "  --help            print this help and exit\n"
           "  --version         print the version and exit\n"
           "\n"
           "In the window: Ctrl+O opens a pattern, Ctrl+S saves it, Ctrl+Shift+S saves it under a new name,\n"
           "Ctrl+E exports it to an audio or MIDI file, Ctrl+M opens the Mixer.\n"
           "\n"
           "Playing with other programs: with --audio jack, connect tamboro:out_1, tamboro:out_2,\n"
           "tamboro:midi_out (notes on channel 10 and a MIDI clock) and tamboro:midi_in (notes from a pad\n"
           "play the tracks) with jack_connect or a patchbay, e.g.\n"
           "  jack_connect tamboro:midi_out SYNTH:midi_in\n"
           "  jack_connect PADS:midi_out tamboro:midi_in\n"
           "On PipeWire: pw-jack tamboro --audio jack\n";
}
