// Writes the MIDI fuzzer's seed files into a folder: a type 0 file in running status with a tempo, a
// 3/4 bar and a roll, and a type 1 file whose tracks hold sysex, text, a program change and notes on
// two channels. Small on purpose: the fuzzer mutates every byte.
// Usage: midi_fuzz_seeds FOLDER
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Header(int format, int tracks, int division)
{
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<std::uint8_t>(format), 0, static_cast<std::uint8_t>(tracks),
            static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)};
}

void AddTrack(Bytes& file, const Bytes& events)
{
    const auto size = static_cast<std::uint32_t>(events.size());
    file.insert(file.end(), {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                             static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    file.insert(file.end(), events.begin(), events.end());
}

bool Write(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        std::fprintf(stderr, "midi_fuzz_seeds: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: midi_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    // 96 ticks a quarter: 24 a step. A kick, a roll of three snares (8 apart), a late hat, a 3/4 bar.
    Bytes single = Header(0, 1, 96);
    AddTrack(single, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                 // 120 BPM
                      0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,           // 4/4
                      0x00, 0x99, 36, 100, 0x00, 38, 90, 0x08, 38, 90, 0x08, 38, 90,
                      0x08, 36, 0, 0x0F, 42, 70, 0x18, 42, 0,
                      0x82, 0x41, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,     // 3/4 from bar 2
                      0x00, 0x99, 36, 127, 0x48, 0x89, 36, 64,
                      0x00, 0xFF, 0x2F, 0x00});
    // Two tracks: the tempo and a name; then sysex, a program change, and notes on channels 10 and 1.
    Bytes multi = Header(1, 2, 480);
    AddTrack(multi, {0x00, 0xFF, 0x03, 0x04, 'b', 'e', 'a', 't', 0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x00, 0xFF, 0x2F, 0x00});
    AddTrack(multi, {0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7, 0x00, 0xC9, 0x10, 0x00, 0xB9, 0x07, 0x64,
                     0x00, 0x99, 49, 120, 0x00, 0x90, 60, 80, 0x83, 0x60, 0x99, 46, 90, 0x00, 0x80, 60, 0,
                     0x00, 0xFF, 0x2F, 0x00});
    return Write(folder / "single.mid", single) && Write(folder / "multi.mid", multi) ? 0 : 1;
}
