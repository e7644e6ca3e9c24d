#include "FileSetReplacement.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

// The old version of a file, kept while the new set is committed.
struct KeptFile {
    fs::path destination;
    std::optional<fs::path> backup; // none: there was no old file
    bool movedAside = false;        // the old file is away from its name, not linked beside it
};

// Keeps the file at `destination`, if there is one, under a hidden name beside it. False with `error`
// set when it cannot be kept.
bool Keep(const fs::path& destination, KeptFile& kept, std::string& error)
{
    kept.destination = destination;
    std::error_code unreadable;
    const fs::file_status status = fs::symlink_status(destination, unreadable);
    if (!fs::exists(status))
        return true;
    if (!fs::is_regular_file(status)) {
        // Taken since the replacement was opened: what is there now is not ours to move.
        error = "cannot write " + destination.string() + ": it is no longer a file";
        return false;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // A short name, so that a file whose name is already as long as a name may be can be kept too.
        const fs::path backup = destination.parent_path() / (".tamboro-old-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
        if (::link(destination.c_str(), backup.c_str()) == 0) {
            kept.backup = backup;
            return true;
        }
        if (errno == EEXIST)
            continue;
        // FAT and some network shares have no hard links: move the old file aside for the moment.
        if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS) {
            if (std::error_code taken; fs::exists(fs::symlink_status(backup, taken)))
                continue;
            if (::rename(destination.c_str(), backup.c_str()) == 0) {
                kept.backup = backup;
                kept.movedAside = true;
                return true;
            }
        }
        error = "cannot keep the old " + destination.string() + " while the new files are written: " + std::strerror(errno);
        return false;
    }
    error = "cannot keep the old " + destination.string() + ": too many old copies beside it";
    return false;
}

// Puts a kept file back, or removes the new file where there was none.
void GiveBack(const KeptFile& kept, bool committed)
{
    if (kept.backup) {
        if (committed || kept.movedAside)
            ::rename(kept.backup->c_str(), kept.destination.c_str());
        else
            ::unlink(kept.backup->c_str());
    } else if (committed) {
        ::unlink(kept.destination.c_str());
    }
}

} // namespace

bool CommitTogether(std::span<const std::unique_ptr<FileReplacement>> files, std::string& error)
{
    std::vector<KeptFile> kept;
    kept.reserve(files.size());
    std::size_t committed = 0;
    for (; committed < files.size(); ++committed) {
        FileReplacement& file = *files[committed];
        KeptFile keep;
        if (!Keep(file.destination(), keep, error)) {
            file.cancel();
            break;
        }
        kept.push_back(keep);
        if (!file.commit()) {
            error = "cannot write " + file.destination().string() + ": " + file.error();
            GiveBack(kept.back(), false);
            kept.pop_back();
            break;
        }
    }
    if (committed == files.size()) {
        for (const KeptFile& old : kept) {
            if (old.backup)
                ::unlink(old.backup->c_str());
        }
        return true;
    }
    for (std::size_t i = committed + 1; i < files.size(); ++i)
        files[i]->cancel();
    // In reverse, so that a file named twice ends as it began.
    for (auto old = kept.rbegin(); old != kept.rend(); ++old)
        GiveBack(*old, true);
    return false;
}

} // namespace platform
