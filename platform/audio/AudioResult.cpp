/*
 * Turns an audio result code into a fixed English sentence for error texts; a value outside the
 * five named codes gets the default sentence, so the text is never empty.
 */
#include "platform/AudioResult.h"

namespace platform {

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

} // namespace platform
