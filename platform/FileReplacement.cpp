#include "FileReplacement.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// Why a file of this kind may not be replaced by a regular file, or nothing when it may.
std::string RefusalFor(const struct stat& status)
{
    if (S_ISREG(status.st_mode))
        return {};
    if (S_ISDIR(status.st_mode))
        return "it is a folder, not a file";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return "it is a device, not a file";
    if (S_ISFIFO(status.st_mode))
        return "it is a FIFO (a named pipe), not a file";
    if (S_ISSOCK(status.st_mode))
        return "it is a socket, not a file";
    return "it is not a regular file";
}

} // namespace

FileReplacement::~FileReplacement()
{
    cancel();
}

fs::path FileReplacement::RealTarget(const fs::path& target)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(target, error);
    if (error)
        return target;
    // Follows every link on the way, the last one included, while the path exists.
    fs::path real = fs::weakly_canonical(absolute, error);
    return error ? absolute : real;
}

bool FileReplacement::open(const fs::path& target)
{
    cancel();
    error_.clear();
    destination_ = RealTarget(target);
    struct stat status {};
    if (::stat(destination_.c_str(), &status) == 0) {
        if (auto refusal = RefusalFor(status); !refusal.empty())
            return fail(std::move(refusal));
    } else if (errno != ENOENT) {
        return failWithErrno("it cannot be examined");
    }
    const fs::path folder = destination_.parent_path();
    std::random_device entropy;
    std::mt19937_64 names(entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Hidden, so that a folder view does not flash a half-written file.
        const fs::path candidate = folder / ("." + destination_.filename().string() + "." + std::to_string(names() % 1000000000) + ".part");
        // 0666 lets the user's umask decide, as for any new file.
        fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = candidate;
            break;
        }
        if (errno != EEXIST)
            return failWithErrno("cannot create a file in " + folder.string());
    }
    if (fd_ < 0)
        return fail("cannot create a file in " + folder.string());
    if (S_ISREG(status.st_mode)) {
        // The new version keeps the old one's permissions; its owner, where we may set it.
        ::fchmod(fd_, status.st_mode & 07777);
        if (::fchown(fd_, status.st_uid, status.st_gid) != 0) {
            // Not ours to give away: the file becomes the writer's, as any editor's save does.
        }
    }
    return true;
}

bool FileReplacement::write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        return fail(error_.empty() ? "the file is not open" : error_);
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failWithErrno("");
        }
        if (written == 0)
            return fail("the disk took no more");
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::int64_t FileReplacement::seek(std::int64_t offset, int whence)
{
    if (fd_ < 0)
        return -1;
    const off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (position < 0)
        failWithErrno("");
    return position;
}

std::int64_t FileReplacement::read(void* data, std::size_t size)
{
    if (fd_ < 0)
        return -1;
    ssize_t got = 0;
    do {
        got = ::read(fd_, data, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        failWithErrno("");
    return got;
}

std::int64_t FileReplacement::size()
{
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0)
        return -1;
    return status.st_size;
}

bool FileReplacement::commit()
{
    if (fd_ < 0)
        return fail(error_.empty() ? "the file is not open" : error_);
    // A write that failed earlier (a full disk) must never be renamed over the old file.
    if (!error_.empty()) {
        const std::string reason = error_;
        cancel();
        return fail(reason);
    }
    if (::fsync(fd_) != 0) {
        failWithErrno("");
        const std::string reason = error_;
        cancel();
        return fail(reason);
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        failWithErrno("");
        const std::string reason = error_;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return fail(reason);
    }
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        failWithErrno("cannot put it in place");
        const std::string reason = error_;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return fail(reason);
    }
    temporary_.clear();
    // The rename itself lives in the folder: sync it too, or a crash could bring back the old file.
    if (const int folder = ::open(destination_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void FileReplacement::cancel()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

bool FileReplacement::fail(std::string reason)
{
    error_ = std::move(reason);
    return false;
}

bool FileReplacement::failWithErrno(const std::string& doing)
{
    const std::string reason = ErrnoText(errno);
    // The first failure is the one that explains the rest.
    if (error_.empty())
        error_ = doing.empty() ? reason : doing + ": " + reason;
    return false;
}

} // namespace platform
