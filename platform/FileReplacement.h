#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// Writes a new version of a file so that the old one is replaced only once every byte of the new one
// is on disk: a temporary file in the same folder, written with every call checked, synced, then
// renamed over the old. Until commit() succeeds, and after any failure, the old file is untouched and
// the temporary file is gone.
//
// A link to a file is followed: the file it points to is replaced and the link stays a link. A folder,
// a device, a FIFO or a socket is refused: writing a file in its place would destroy what it is.
// Threading: one thread at a time.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // The file that `target` names once links are followed; `target` itself when it does not exist.
    static std::filesystem::path RealTarget(const std::filesystem::path& target);

    // Judges `target` and makes the temporary file beside the file it names. False with error() set
    // when the target is not a file, or its folder cannot be written.
    bool open(const std::filesystem::path& target);
    // All of `size` bytes at the current position, or false with error() set.
    bool write(const void* data, std::size_t size);
    // Moves the position (as lseek does); -1 with error() set on failure.
    std::int64_t seek(std::int64_t offset, int whence);
    // Reads back what was written, for writers that patch their headers; -1 on failure.
    std::int64_t read(void* data, std::size_t size);
    std::int64_t size();

    // Syncs the temporary file and renames it over the target. False with error() set, the old file
    // untouched and the temporary file removed, when any of it fails.
    bool commit();
    // Removes the temporary file; the target stays as it was.
    void cancel();

    // Why the last call failed, in words: "No space left on device", "it is a folder, not a file".
    const std::string& error() const { return error_; }
    // The file that commit() replaces.
    const std::filesystem::path& destination() const { return destination_; }

private:
    bool fail(std::string reason);
    bool failWithErrno(const std::string& doing);

    int fd_ = -1;
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    std::string error_;
};

} // namespace platform
