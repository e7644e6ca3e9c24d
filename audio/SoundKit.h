#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Where a track's file is opened. A relative name that names no file in the working folder is looked
// up in the kit folders, in order, so the default sounds are found wherever the program was started
// from; a file in the working folder always wins, and anything else is opened as given (and judged
// unloadable there, as before).
std::string ResolveSoundFile(const std::string& name, const std::filesystem::path& workingFolder,
                             const std::vector<std::filesystem::path>& kitFolders);

// The first of `kitFolders` that holds the relative `name` as a file, joined to it; none when none does.
std::optional<std::filesystem::path> FoundInKit(const std::filesystem::path& name,
                                                const std::vector<std::filesystem::path>& kitFolders);

// The kit folders of a program whose executable is in `executableFolder`: the installed kit
// (../share/tamboro/sounds) and the build tree's (sounds/).
std::vector<std::filesystem::path> KitFoldersBeside(const std::filesystem::path& executableFolder);
