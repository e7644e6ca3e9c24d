#include "SoundPaths.h"

#include "audio/SoundKit.h"
#include "platform/FileReplacement.h"

#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// `path` below `folder`, as a relative path, or nothing when it lies elsewhere.
std::optional<fs::path> Below(const fs::path& path, const fs::path& folder)
{
    const fs::path relative = path.lexically_relative(folder);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

} // namespace

fs::path RealFolderOf(const fs::path& patternFile)
{
    return platform::FileReplacement::RealTarget(patternFile).parent_path();
}

std::string SoundBesidePattern(const std::string& file, const fs::path& folder, const std::vector<fs::path>& kitFolders)
{
    const fs::path path(file);
    if (file.empty() || path.is_absolute())
        return file;
    const fs::path beside = (folder / path).lexically_normal();
    std::error_code error;
    if (fs::exists(beside, error))
        return beside.string();
    if (const auto found = FoundInKit(path, kitFolders))
        return found->lexically_normal().string();
    return beside.string();
}

std::string SoundPathToWrite(const std::string& file, const fs::path& folder, const fs::path& workingFolder,
                             const std::vector<fs::path>& kitFolders)
{
    if (file.empty())
        return file;
    fs::path path(file);
    if (path.is_relative())
        path = workingFolder / path;
    path = path.lexically_normal();
    // Links in the folders are followed, as the reader follows them; the file's own name is kept.
    std::error_code error;
    const fs::path realFolder = fs::weakly_canonical(path.parent_path(), error);
    const fs::path real = error ? path : realFolder / path.filename();
    for (const fs::path& candidate : {path, real}) {
        if (const auto relative = Below(candidate, folder))
            return relative->string();
    }
    for (const fs::path& kit : kitFolders) {
        const fs::path realKit = fs::weakly_canonical(kit, error);
        if (error)
            continue;
        // A bare name is read back from the kit only while nothing of that name lies beside the pattern.
        if (const auto relative = Below(real, realKit);
            relative && fs::exists(realKit / *relative, error) && !fs::exists(folder / *relative, error))
            return relative->string();
    }
    return path.string();
}
