#pragma once

#include "AudioBuffer.h"

#include <memory>

namespace audio {

// Converts a buffer of interleaved 16-bit samples to another rate once, ahead of playback, so that
// the mixer need not convert it at every trigger. Nothing when the conversion or its memory fails.
std::unique_ptr<AudioBuffer> ConvertRate(const AudioBuffer& buffer, int channels, int fromRate, int toRate);

} // namespace audio
