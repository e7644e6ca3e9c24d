/*
 * Finds the file behind a track's sound name, trying the working folder before the kit folders and
 * giving the name back unchanged when nothing matches.
 */
#include "audio/SoundKit.h"

#include <system_error>

namespace fs = std::filesystem;

std::string ResolveSoundFile(const std::string& name, const fs::path& workingFolder,
                             const std::vector<fs::path>& kitFolders)
{
    const fs::path path(name);
    std::error_code error;
    // The error argument keeps a failed lookup from throwing; it simply counts as not found.
    if (name.empty() || path.is_absolute() || fs::exists(workingFolder / path, error))
        return name;
    for (const fs::path& folder : kitFolders) {
        const fs::path candidate = folder / path;
        if (fs::is_regular_file(candidate, error))
            return candidate.string();
    }
    return name;
}

std::vector<fs::path> KitFoldersBeside(const fs::path& executableFolder)
{
    return {executableFolder / ".." / "share" / "tamboro" / "sounds", executableFolder / "sounds"};
}
