/*
 * Looks sound names up on disk afresh at each call, keeping no state between calls.
 */
#include "audio/SoundKit.h"

#include <system_error>

namespace fs = std::filesystem;

std::string ResolveSoundFile(const std::string& name, const fs::path& workingFolder,
                             const std::vector<fs::path>& kitFolders)
{
    const fs::path path(name);
    std::error_code error;
    // Anything of that name here, even a directory, ends the search; passing `error` makes a
    // failed check count as absent instead of throwing.
    if (name.empty() || path.is_absolute() || fs::exists(workingFolder / path, error))
        return name;
    if (const auto found = FoundInKit(path, kitFolders))
        return found->string();
    return name;
}

std::optional<fs::path> FoundInKit(const fs::path& name, const std::vector<fs::path>& kitFolders)
{
    std::error_code error;
    for (const fs::path& folder : kitFolders) {
        // A missing kit folder tests false, so the search moves on.
        if (fs::is_regular_file(folder / name, error))
            return folder / name;
    }
    return std::nullopt;
}

std::vector<fs::path> KitFoldersBeside(const fs::path& executableFolder)
{
    // The `..` stays unresolved: /opt/bin gives /opt/bin/../share/tamboro/sounds, which is
    // searched first.
    return {executableFolder / ".." / "share" / "tamboro" / "sounds", executableFolder / "sounds"};
}
