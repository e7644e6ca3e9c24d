#pragma once

#include <filesystem>
#include <optional>

// What the main window keeps between commands (see platform::Dialog::procedureState). Start shows
// boxes that run nested event loops: commands that arrive meanwhile must not run into it, and a leave
// command waits for its end.
struct MainWindowState {
    bool startUnderWay = false;
    std::optional<int> deferredLeave;
    std::optional<std::filesystem::path> patternFile; // the open pattern file, once one is opened or saved
};
