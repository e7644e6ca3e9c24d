#pragma once

#include <cstdint>
#include <memory>

namespace audio {

// One submission to a source voice: a run of interleaved 16-bit samples and the part of it to play.
// The record owns its sample memory; a voice reads it until the voice is destroyed.
struct AudioBuffer {
    std::uint32_t audioBytes = 0;
    std::unique_ptr<std::int16_t[]> audioData;
    std::uint32_t playBegin = 0;  // first frame to play
    std::uint32_t playLength = 0; // frames to play; 0 plays the whole buffer
};

} // namespace audio
