// libFuzzer target: any bytes, loaded as a track's audio file and decoded to 16-bit samples.
#include "FuzzInput.h"

#include "audio/WaveFile.h"

#include <cstddef>
#include <cstdint>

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
