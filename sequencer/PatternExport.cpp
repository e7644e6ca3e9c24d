#include "PatternExport.h"

#include "DrumEngine.h"
#include "StepClock.h"

#include "audio/SampleSlot.h"
#include "audio/WaveFile.h"

#include "platform/FileReplacement.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kChannels = 2;
constexpr int kBlockFrames = 4096;
constexpr double kLongestExportSeconds = 3600.0;
// The tail ends once the mix has been silent this long.
constexpr int kSilentTailFrames = kExportRate;

std::string Lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// libsndfile writes through the replacement, so that every write is checked and a full disk is
// reported as what it is.
sf_count_t FileLength(void* file)
{
    return static_cast<platform::FileReplacement*>(file)->size();
}

sf_count_t Seek(sf_count_t offset, int whence, void* file)
{
    return static_cast<platform::FileReplacement*>(file)->seek(offset, whence);
}

sf_count_t Read(void* data, sf_count_t count, void* file)
{
    return static_cast<platform::FileReplacement*>(file)->read(data, static_cast<std::size_t>(count));
}

sf_count_t Write(const void* data, sf_count_t count, void* file)
{
    return static_cast<platform::FileReplacement*>(file)->write(data, static_cast<std::size_t>(count)) ? count : 0;
}

sf_count_t Tell(void* file)
{
    return static_cast<platform::FileReplacement*>(file)->seek(0, SEEK_CUR);
}

// Writes the samples beside `output` and renames them over it once they are on disk, as patterns are
// saved: a failure at any point leaves the old file as it was.
std::string WriteAtomically(const std::vector<float>& samples, const fs::path& output, int format)
{
    platform::FileReplacement file;
    if (!file.open(output))
        return "cannot write " + output.string() + ": " + file.error();
    SF_VIRTUAL_IO io{.get_filelen = FileLength, .seek = Seek, .read = Read, .write = Write, .tell = Tell};
    SF_INFO info{.samplerate = kExportRate, .channels = kChannels, .format = format};
    SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (sound == nullptr) {
        const std::string reason = file.error().empty() ? sf_strerror(nullptr) : file.error();
        return "cannot write " + output.string() + ": " + reason;
    }
    const auto frames = static_cast<sf_count_t>(samples.size() / kChannels);
    const bool written = sf_writef_float(sound, samples.data(), frames) == frames;
    const std::string encoderReason = written ? std::string() : sf_strerror(sound);
    const bool closed = sf_close(sound) == 0;
    if (!written || !closed || !file.error().empty()) {
        // The file's own reason (a full disk) explains what the encoder saw.
        const std::string reason = !file.error().empty() ? file.error() : encoderReason;
        return "cannot write " + output.string() + (reason.empty() ? "" : ": " + reason);
    }
    if (!file.commit())
        return "cannot write " + output.string() + ": " + file.error();
    return {};
}

// Whether the track plays at all: a checked step among those the pattern reaches.
bool Sounds(const Pattern& pattern, int track)
{
    const auto reached = std::min<std::int64_t>(kStepsPerRow, std::abs(static_cast<std::int64_t>(pattern.length)));
    const auto& steps = pattern.tracks[static_cast<std::size_t>(track - 1)].steps;
    return std::any_of(steps.begin(), steps.begin() + reached, [](bool checked) { return checked; });
}

// Writing the mix over one of the sounds it is made of would destroy the pattern's own kit.
std::string OverwritesASound(const Pattern& pattern, const fs::path& output)
{
    const fs::path destination = platform::FileReplacement::RealTarget(output);
    for (int track = 1; track <= kTrackCount; ++track) {
        const std::string& file = pattern.tracks[static_cast<std::size_t>(track - 1)].file;
        std::error_code error;
        if (!file.empty() && fs::equivalent(destination, file, error))
            return "cannot write " + output.string() + ": it is track " + std::to_string(track) + "'s sound";
    }
    return {};
}

} // namespace

std::string ExportRefusal(const Pattern& pattern, int loops)
{
    // The same words and the same order as Start's.
    if (pattern.length == 0)
        return kZeroLengthRefusal;
    if (pattern.tempo == 0)
        return kZeroTempoRefusal;
    if (loops < 1)
        return "the number of passes must be at least 1";
    if (pattern.resolution < 0 || pattern.resolution >= kResolutionCount)
        return "no resolution is chosen";
    const double framesPerStep = FramesPerStep(kExportRate, kResolutions[pattern.resolution].stepsPerBeat, pattern.tempo);
    const double steps = std::abs(static_cast<double>(pattern.length)) * loops;
    if (!(framesPerStep > 0) || std::isinf(framesPerStep))
        return "the tempo gives no steps to export (the tempo times the steps per beat must be above 0)";
    if (steps * framesPerStep > kLongestExportSeconds * kExportRate)
        return "the export would be longer than an hour";
    return {};
}

std::string ExportPattern(const Pattern& pattern, const fs::path& output, int loops)
{
    const std::string extension = Lowercase(output.extension().string());
    int format = 0;
    if (extension == ".wav")
        format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    else if (extension == ".flac")
        format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    else
        return "the output must end in .wav or .flac: " + output.string();
    if (auto refusal = ExportRefusal(pattern, loops); !refusal.empty())
        return refusal;
    if (auto refusal = OverwritesASound(pattern, output); !refusal.empty())
        return refusal;
    const double framesPerStep = FramesPerStep(kExportRate, kResolutions[pattern.resolution].stepsPerBeat, pattern.tempo);
    const double steps = std::abs(static_cast<double>(pattern.length)) * loops;

    DrumEngine engine;
    std::string reason;
    if (platform::Failed(platform::AudioEngine::Create(engine.audio, reason)))
        return "cannot make the mixer: " + reason;
    if (platform::Failed(engine.audio->createOfflineMasteringVoice(engine.masterVoice, kExportRate, kChannels)))
        return "cannot make the mixer: " + engine.audio->errorText();
    for (int track = 1; track <= kTrackCount; ++track) {
        if (!Sounds(pattern, track))
            continue; // a track that never plays needs no sound
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        slot.fileName = pattern.tracks[static_cast<std::size_t>(track - 1)].file;
        slot.wave = LoadWave(slot.fileName);
        if (slot.wave->channels < platform::kMinVoiceChannels || slot.wave->channels > platform::kMaxVoiceChannels ||
            slot.wave->sampleRate < platform::kMinVoiceRate || slot.wave->sampleRate > platform::kMaxVoiceRate)
            return "track " + std::to_string(track) + ": cannot load " + (slot.fileName.empty() ? "(no file)" : slot.fileName);
        CreateVoice(slot, engine.audio.get());
        if (slot.voice == nullptr)
            return "track " + std::to_string(track) + ": cannot make a voice for " + slot.fileName;
    }

    // Step by step, as the clock fires them, with the mix rendered up to each step's frame first.
    std::vector<float> samples;
    auto renderUpTo = [&](std::int64_t frame) {
        const auto from = static_cast<std::int64_t>(samples.size() / kChannels);
        if (frame <= from)
            return;
        samples.resize(static_cast<std::size_t>(frame) * kChannels);
        engine.audio->renderOffline(std::span(samples).subspan(static_cast<std::size_t>(from) * kChannels));
    };
    engine.beatsPerPattern = pattern.length;
    engine.stepCounter = 0; // the file begins on the beat
    std::string failure;
    const StepActions actions{
        .isCellChecked =
            [&pattern](int track, int step) {
                return pattern.tracks[static_cast<std::size_t>(track - 1)].steps[static_cast<std::size_t>(step)];
            },
        .playNote =
            [&](int track, std::int64_t frame) {
                if (failure.empty() && SoundOnce(*engine.slots[static_cast<std::size_t>(track - 1)], frame))
                    failure = "track " + std::to_string(track) + ": its sound queues up past what the mixer holds";
            },
    };
    const auto totalSteps = static_cast<std::int64_t>(steps);
    for (std::int64_t n = 0; n < totalSteps && failure.empty(); ++n) {
        const std::int64_t frame = std::llround(static_cast<double>(n) * framesPerStep);
        renderUpTo(frame);
        FireStep(engine, frame, actions);
    }
    if (!failure.empty())
        return failure;
    // The pattern's last pass lasts to its end; then the tail rings out until the mix falls silent.
    renderUpTo(std::llround(static_cast<double>(totalSteps) * framesPerStep));
    std::size_t lastSound = samples.size();
    while (lastSound > 0 && samples[lastSound - 1] == 0.0f)
        --lastSound;
    while (samples.size() - lastSound < static_cast<std::size_t>(kSilentTailFrames) * kChannels) {
        const std::size_t from = samples.size();
        renderUpTo(static_cast<std::int64_t>(from / kChannels) + kBlockFrames);
        for (std::size_t i = from; i < samples.size(); ++i) {
            if (samples[i] != 0.0f)
                lastSound = i + 1;
        }
    }
    const std::size_t patternEnd = static_cast<std::size_t>(std::llround(static_cast<double>(totalSteps) * framesPerStep)) * kChannels;
    samples.resize(std::max(patternEnd, (lastSound + kChannels - 1) / kChannels * kChannels));
    for (auto& slot : engine.slots)
        DropVoice(*slot);
    return WriteAtomically(samples, output, format);
}
