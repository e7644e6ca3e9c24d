#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// The code under test opens files by path only, so every input goes through one file in a private
// folder, made once per run; a target may write files of its own beside it. TMPDIR comes first so a
// calling script can clear up after a crash.
struct InputFile {
    std::string folder;
    std::string path;

    InputFile()
    {
        const char* base = std::getenv("TMPDIR");
        if (base == nullptr || *base == '\0')
            base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/tamboro-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        folder = pattern;
        path = folder + "/input";
    }
    ~InputFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string Beside(const char* name) const { return folder + "/" + name; }

    // A write that fails would fuzz nothing, so it stops the run instead of passing quietly.
    void Write(const std::uint8_t* data, std::size_t size) const
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0;
        while (ok && size > 0) {
            const ssize_t written = ::write(fd, data, size);
            ok = written > 0;
            if (ok) {
                data += written;
                size -= static_cast<std::size_t>(written);
            }
        }
        if (fd >= 0 && ::close(fd) != 0)
            ok = false;
        if (!ok) {
            std::perror("fuzz: writing the input file");
            std::abort();
        }
    }
};
