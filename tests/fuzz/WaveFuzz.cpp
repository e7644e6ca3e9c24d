// libFuzzer target: any bytes, loaded as a track's audio file and decoded to 16-bit samples.
#include "audio/WaveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The loader opens files by path only, so every input goes through one file in a private folder,
// made once per run. TMPDIR comes first so a calling script can clear up after a crash.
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
            std::perror("wave_fuzz: mkdtemp");
            std::abort();
        }
        folder = pattern;
        path = folder + "/input";
    }
    ~InputFile()
    {
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }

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
            std::perror("wave_fuzz: writing the input file");
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile input;
    input.Write(data, size);

    WaveFile wave = LoadWave(input.path);
    const auto buffer = ReadSamples(wave);

    // A buffer without memory must not claim any, or a voice would read through a null pointer.
    if (buffer->audioData == nullptr && (buffer->audioBytes != 0 || buffer->playLength != 0))
        __builtin_trap();

    // Read everything the buffer claims to hold and everything a voice would play from it, so a
    // length that outruns the allocation shows up as an ASan report here.
    const std::size_t held = buffer->audioBytes / 2;
    const std::size_t played = std::size_t{buffer->playLength} * wave.channels;
    const std::size_t touched = held > played ? held : played;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < touched; ++i)
        sum += buffer->audioData[i];
    volatile std::int64_t sink = sum;
    (void)sink;
    return 0;
}
