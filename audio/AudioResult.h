#pragma once

#include <cstdint>
#include <string>

namespace audio {

// Audio calls report success as 0 and failure as a negative code; the program's boxes print it
// as "%d (%x)".
using AudioResult = std::int32_t;

inline constexpr AudioResult kAudioOk = 0;
// A success: the mastering voice is made, and its output is joined once it answers (a JACK server that
// is not running yet); until then the mix runs into nothing.
inline constexpr AudioResult kAudioOutputAwaited = 1;
inline constexpr AudioResult kAudioInvalidCall = static_cast<AudioResult>(0x88960001u);
inline constexpr AudioResult kAudioQueueFull = static_cast<AudioResult>(0x88960005u);
inline constexpr AudioResult kAudioDeviceError = static_cast<AudioResult>(0x88960004u);
inline constexpr AudioResult kAudioOutOfMemory = static_cast<AudioResult>(0x8007000Eu);

inline bool Failed(AudioResult result) { return result < 0; }

// A short readable reason for a code, for the "%s" of the error boxes.
std::string DescribeAudioResult(AudioResult result);

// An error box's text from its printf format, which takes the code as "%d (%x)" and then `reason`
// as "%s".
std::string FormatAudioError(const char* format, AudioResult result, const std::string& reason);

} // namespace audio
