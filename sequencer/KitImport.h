#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Installs a kit from an archive a user downloaded (a `.h2drumkit`: a tar file, plain or compressed with
// gzip, bzip2, xz or zstd) into the folder Tamboro keeps its kits in.
//
// The archive is outside input, so it is unpacked into a temporary folder inside the kits folder, named
// ".import-XXXXXX", and moved into place by one rename only when all of it was read and found sound. Any
// failure or a cancel removes that folder, and a kits folder this call made; nothing else is written.
// It refuses, with one message naming the archive and the reason:
//   - an entry whose path is absolute or holds ".." as a component;
//   - an entry that is a link (symbolic or hard) or anything but a file or a folder;
//   - an archive that would unpack to more than KitImportLimits::maxBytes, counted from the entries'
//     headers before a byte of them is written and from the bytes written, or that holds more than
//     KitImportLimits::maxEntries entries;
//   - an archive with no `drumkit.xml`, either at its top or in a top folder, or with several top folders
//     that hold one, or whose kit folder would be hidden (its name starts with a dot);
//   - a file that is not such an archive, or one that is truncated or corrupt (a gzip stream's CRC and
//     length are checked too, which libarchive leaves undone).
//
// Where the kit goes: a `drumkit.xml` in a top folder, as real archives hold it ("GMRockKit/drumkit.xml"),
// makes that folder the kit, under the folder's own name (other top-level entries are dropped); a
// `drumkit.xml` at the top makes the whole archive the kit, named after the archive's file name without
// its extension ("Loose Kit.tar.gz" gives "Loose Kit"). A kit folder that already exists is never replaced
// or merged: the import is refused and says so, and the user removes or renames the old one first. Names
// are kept as their bytes, whether UTF-8 or not; messages show them with U+FFFD for stray bytes.
//
// Files are written 0644 and folders 0755 whatever the archive says; owners, times and special bits are
// not restored. A folder scanner should skip hidden folders, which holds the temporary ones out of its list.
//
// Threads: ImportKit blocks its caller until done and touches no shared state, so a worker thread runs it
// while the window keeps painting. It reads only a regular file (a pipe or a device is refused without
// being read), so it never waits forever. Two imports may run at once: the rename decides which gets a
// name both want.

// $XDG_DATA_HOME/tamboro/kits, or ~/.local/share/tamboro/kits where XDG_DATA_HOME is unset, empty or
// relative (which the base directory rules say to ignore); ~ is $HOME, or the account's home where HOME
// is no absolute path. It need not exist yet.
std::filesystem::path ImportedKitsFolder();

struct KitImportLimits {
    std::uint64_t maxBytes = std::uint64_t{2} << 30; // what the files may unpack to, all together
    std::uint64_t maxEntries = 100'000;              // files and folders; real kits hold hundreds
};

// Called on the importing thread with the archive's bytes read so far and its size in bytes (0 when not
// known), as often as a block is unpacked. It must not throw.
using KitImportProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct KitImportOptions {
    std::filesystem::path kitsFolder = ImportedKitsFolder(); // made, with its parents, when missing
    KitImportProgress progress;
    // Set by any thread to stop the import; read between blocks of the archive. Null for none.
    const std::atomic<bool>* cancel = nullptr;
    KitImportLimits limits;
};

enum class KitImportOutcome { Imported, Refused, Cancelled };

struct KitImportResult {
    KitImportOutcome outcome = KitImportOutcome::Refused;
    std::filesystem::path kitFolder; // where the kit went, when imported
    std::string message;             // one sentence for a message box, when refused or cancelled
};

KitImportResult ImportKit(const std::filesystem::path& archive, const KitImportOptions& options = {});
