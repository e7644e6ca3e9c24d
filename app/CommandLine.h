#pragma once

#include "sequencer/DrumEngine.h"
#include "sequencer/PatternExport.h"

#include "audio/AudioEngine.h"

#include <optional>
#include <string>
#include <vector>

// What the command line asks for. Parsed once, here, before any display is touched; the window system's
// own options (-platform, -display, -style, ...) are passed over and left to it. The window only opens
// the file it names.
struct CommandLine {
    enum class Action { Run, Export, Help, Version, Refuse } action = Action::Run;
    std::optional<std::string> patternFile; // Run: start with this pattern instead of the defaults;
                                             // Export: the pattern to render
    std::string exportFile;                  // Export: the audio file to write
    std::optional<int> loops;                // Export: passes through the song or the pattern
    std::optional<int> pattern;              // Export: this pattern alone (from 1)
    bool stems = false;                      // Export: each heard track alone too, beside the mix
    audio::OutputKind audio = audio::OutputKind::Automatic; // Run: the sound output to use
    SyncSource sync = SyncSource::Own;       // Run: whose clock the steps follow (JACK's output only)
    JackOutputs jackOutputs = JackOutputs::Mix; // Run: ports of each track's own too (JACK's output only)
    std::string problem;                     // Refuse: what was wrong, for standard error
};

// `arguments` without the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The usage text that --help prints, and an unknown option prints to standard error.
std::string Usage();
