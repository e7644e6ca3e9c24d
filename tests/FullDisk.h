#pragma once

#include "TempFolder.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// A folder on which writing fails as on a full disk. Where this process may mount (as root, as CI runs)
// it is a small tmpfs, filled up before the write: the write sees ENOSPC, as a user's disk gives it.
// Elsewhere it is an ordinary folder, and the write runs in a child whose file-size limit is a few
// bytes: it sees EFBIG at the same point.
class FullDisk {
public:
    FullDisk()
    {
        mounted_ = ::mount("tamboro-test", folder_.path.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~FullDisk()
    {
        if (mounted_)
            ::umount2(folder_.path.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const std::filesystem::path& folder() const { return folder_.path; }
    // The words of the system's reason the write should report.
    std::string reason() const { return mounted_ ? "No space left on device" : "File too large"; }

    // Fills the disk, then runs `write` and returns what it returned. Files made before stay as they are.
    std::string run(const std::function<std::string()>& write)
    {
        if (mounted_) {
            Fill();
            return write();
        }
        return InLimitedChild(write);
    }

private:
    void Fill()
    {
        std::ofstream filler(folder_.path / "filler", std::ios::binary);
        const std::vector<char> block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }

    static std::string InLimitedChild(const std::function<std::string()>& write)
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return "(no pipe)";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            ::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead of a signal
            const rlimit limit{.rlim_cur = 16, .rlim_max = 16};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const std::string result = write();
            [[maybe_unused]] const auto written = ::write(channel[1], result.data(), result.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        std::string result;
        char buffer[256];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            result.append(buffer, static_cast<std::size_t>(got));
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "(the child died)";
    }

    TempFolder folder_;
    bool mounted_ = false;
};
