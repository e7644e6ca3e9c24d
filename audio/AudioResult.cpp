/*
 * Turns audio result codes into text, either a fixed sentence per code or a caller's printf format
 * filled with the code and a reason.
 */
#include "audio/AudioResult.h"

#include <cstdio>

namespace audio {

std::string DescribeAudioResult(AudioResult result)
{
    switch (result) {
    case kAudioOk:
        return "The call succeeded.";
    case kAudioInvalidCall:
        return "The call was invalid for the object's state or its arguments.";
    case kAudioQueueFull:
        return "The voice's buffer queue is full.";
    case kAudioDeviceError:
        return "The audio device failed or is not available.";
    case kAudioOutOfMemory:
        return "Not enough memory.";
    default:
        return "Unknown audio error.";
    }
}

std::string FormatAudioError(const char* format, AudioResult result, const std::string& reason)
{
    char text[1024];
    // The code is passed twice, signed and then unsigned, so kAudioInvalidCall prints as
    // -2003435519 (88960001); text past 1023 characters is cut off.
    std::snprintf(text, sizeof text, format, result, static_cast<unsigned>(result), reason.c_str());
    return text;
}

} // namespace audio
