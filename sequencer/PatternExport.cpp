#include "PatternExport.h"

#include "DrumEngine.h"
#include "StepClock.h"

#include "audio/SampleSlot.h"
#include "audio/WaveFile.h"

#include <QSaveFile>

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

// Writes the samples beside `output` and renames them over it once they are on disk, as patterns are
// saved: a failure at any point leaves the old file as it was.
std::string WriteAtomically(const std::vector<float>& samples, const fs::path& output, int format)
{
    QSaveFile file(QString::fromStdString(output.string()));
    if (!file.open(QIODevice::WriteOnly))
        return "cannot write " + output.string() + ": " + file.errorString().toStdString();
    SF_INFO info{.samplerate = kExportRate, .channels = kChannels, .format = format};
    SNDFILE* sound = sf_open_fd(file.handle(), SFM_WRITE, &info, SF_FALSE); // the save file keeps its descriptor
    if (sound == nullptr) {
        file.cancelWriting();
        return std::string("cannot write the audio file: ") + sf_strerror(nullptr);
    }
    const auto frames = static_cast<sf_count_t>(samples.size() / kChannels);
    const bool written = sf_writef_float(sound, samples.data(), frames) == frames;
    const std::string reason = written ? std::string() : sf_strerror(sound);
    if (sf_close(sound) != 0 || !written) {
        file.cancelWriting();
        return "cannot write " + output.string() + (reason.empty() ? "" : ": " + reason);
    }
    if (!file.commit())
        return "cannot write " + output.string() + ": " + file.errorString().toStdString();
    return {};
}

} // namespace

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
    // The same words and the same order as Start's.
    if (pattern.length == 0)
        return kZeroLengthRefusal;
    if (pattern.tempo == 0)
        return kZeroTempoRefusal;
    if (loops < 1)
        return "the number of passes must be at least 1";
    const double framesPerStep = FramesPerStep(kExportRate, kResolutions[pattern.resolution].stepsPerBeat, pattern.tempo);
    const double steps = std::abs(static_cast<double>(pattern.length)) * loops;
    if (!(framesPerStep > 0) || std::isinf(framesPerStep))
        return "the tempo gives no steps to export (the tempo times the steps per beat must be above 0)";
    if (steps * framesPerStep > kLongestExportSeconds * kExportRate)
        return "the export would be longer than an hour";

    DrumEngine engine;
    std::string reason;
    if (platform::Failed(platform::AudioEngine::Create(engine.audio, reason)))
        return "cannot make the mixer: " + reason;
    if (platform::Failed(engine.audio->createOfflineMasteringVoice(engine.masterVoice, kExportRate, kChannels)))
        return "cannot make the mixer: " + engine.audio->errorText();
    for (int track = 1; track <= kTrackCount; ++track) {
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
