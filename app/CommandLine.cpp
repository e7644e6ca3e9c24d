#include "CommandLine.h"

CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            return {.action = CommandLine::Action::Help};
        } else if (!optionsEnded && argument == "--version") {
            return {.action = CommandLine::Action::Version};
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            return {.action = CommandLine::Action::Refuse, .problem = "unknown option: " + argument};
        } else if (line.patternFile) {
            return {.action = CommandLine::Action::Refuse, .problem = "one pattern file at most: " + argument};
        } else {
            line.patternFile = argument;
        }
    }
    return line;
}

std::string Usage()
{
    return "Usage: tamboro [FILE.tamboro]\n"
           "A four-track drum machine.\n"
           "\n"
           "  FILE.tamboro  start with this pattern instead of the defaults\n"
           "  --help        print this help and exit\n"
           "  --version     print the version and exit\n"
           "\n"
           "In the window: Ctrl+O opens a pattern, Ctrl+S saves it, Ctrl+Shift+S saves it under a new name.\n";
}
