#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "audio/AudioBuffer.h"
#include "audio/RateConversion.h"

// Which file, in which state: equal only for the same file, unchanged since.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A track's audio file: the decoder's facts about the stream and the 16-bit layout it plays in.
// The record owns its decoder handle, so a record that is replaced or dropped never leaves a file
// open. Used on the user-interface thread only.
struct WaveFile {
    SF_INFO info{};                 // as the decoder filled it
    SNDFILE* handle = nullptr;      // open until the samples are read
    std::uint32_t dataBytes = 0;    // decoded size: frames × blockAlign
    std::int32_t sampleRate = 0;
    std::int32_t frames = 0;        // samples per channel
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 16;
    std::uint16_t blockAlign = 0;   // 2 × channels
    FileIdentity identity;          // of the file as it was opened
    std::string problem;            // why it could not be opened, where that is known

    WaveFile() = default;
    WaveFile(WaveFile&& other) noexcept;
    WaveFile& operator=(WaveFile&& other) noexcept;
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;
    ~WaveFile();

    // Releases the decoder; the stream facts stay.
    void Close();
};

// Opens the file and describes it; an empty record (no handle, no channels) when the file is
// missing, not a regular file, undecodable or of a refused sample encoding, with the reason in
// `problem` where it is known.
// `path` is the system's bytes, whatever their encoding.
WaveFile LoadWave(std::string_view path);

// Opens `path` (the system's bytes) into `wave`; true when it opened with an accepted sample encoding.
// On false the record holds no handle.
bool DescribeWave(WaveFile& wave, const char* path);

// How a long load reports how far it has got and learns that it should stop; both optional, and both
// used on the loading thread.
struct LoadControl {
    std::function<void(double fraction)> progressed; // 0 to 1
    const std::atomic<bool>* cancelled = nullptr;    // true: stop, keep nothing
};

// A sound as loaded: its samples at the rate they play at, or why there are none.
struct LoadedSound {
    std::unique_ptr<audio::AudioBuffer> buffer; // nothing when it failed, was cancelled, or was trimmed away
    std::string problem;                        // why it cannot be played, in words; empty otherwise
    bool cancelled = false;
};

// Decodes the file a block at a time and closes the decoder. Each block is converted from the file's
// rate to `outputRate` (0 keeps the file's) and trimmed and tuned as `shape` says as it comes, so the
// load holds the sound at its final rate plus a block, never the whole file at another stage. Any
// rate the decoder reads is taken; a sound that would be too long to hold at `outputRate` says so,
// naming its rate. The record then states the frames decoded, as ReadSamples leaves it.
LoadedSound DecodeSound(WaveFile& wave, int outputRate, const audio::SoundShape& shape, const LoadControl& control = {});

// Decodes all of the file's samples to interleaved 16-bit and closes the decoder. A file that
// holds fewer frames than its header claims gives the frames it holds, and the record is updated
// to match. A record with no handle (empty, or already read) or sample memory that cannot be had
// gives a buffer with no samples.
std::unique_ptr<audio::AudioBuffer> ReadSamples(WaveFile& wave);
