#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Where the sounds a pattern file names are: how a name in a file is opened, and how a sound is named
// in the file written.

// Where a pattern file really lives: relative sound names are relative to it, links followed.
std::filesystem::path RealFolderOf(const std::filesystem::path& patternFile);

// A relative sound name read from a pattern in `folder`: beside the pattern, then in the kit, so that a
// pattern made with the default sounds plays wherever it is kept. Comes back as a full path (beside the
// pattern when found nowhere: judged unloadable at Start, with its name), or empty.
std::string SoundBesidePattern(const std::string& file, const std::filesystem::path& folder,
                               const std::vector<std::filesystem::path>& kitFolders);

// The name to write for a sound in a pattern in `folder`: relative to it when inside it (links in the
// folders followed), a bare name when it comes from the kit and nothing of that name lies beside the
// pattern, a full path otherwise; a relative name is first taken as relative to `workingFolder`.
std::string SoundPathToWrite(const std::string& file, const std::filesystem::path& folder,
                             const std::filesystem::path& workingFolder,
                             const std::vector<std::filesystem::path>& kitFolders);
