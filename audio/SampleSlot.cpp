#include "SampleSlot.h"

#include "platform/RateConversion.h"
#include "platform/WindowServices.h"


namespace {

// The voice goes first: the engine may read a submitted buffer's memory until the voice is gone.
void ReleaseVoiceAndBuffer(SampleSlot& slot)
{
    if (slot.voice != nullptr) {
        slot.voice->destroyVoice();
        slot.voice = nullptr;
    }
    slot.buffer.reset();
}

platform::WaveFormat VoiceFormat(const WaveFile& wave)
{
    return {
        .formatTag = 1,
        .channels = wave.channels,
        .sampleRate = static_cast<std::uint32_t>(wave.sampleRate),
        .avgBytesPerSecond = static_cast<std::uint32_t>(wave.blockAlign) * static_cast<std::uint32_t>(wave.sampleRate),
        .blockAlign = wave.blockAlign,
        .bitsPerSample = wave.bitsPerSample,
        .extraSize = 0,
    };
}

// Short sounds are converted to the output's rate once, when loaded, so the mixer's per-trigger work
// stays a copy; long ones would hold up Start for longer than live conversion costs.
bool ShouldConvertAtLoad(const WaveFile& wave, int outputRate)
{
    constexpr int kMaxSecondsConvertedAtLoad = 5;
    return outputRate > 0 && wave.sampleRate != outputRate && wave.sampleRate >= platform::kMinVoiceRate &&
           wave.sampleRate <= platform::kMaxVoiceRate &&
           wave.channels > 0 && wave.frames <= static_cast<std::int64_t>(wave.sampleRate) * kMaxSecondsConvertedAtLoad;
}

void ReportCreateFailure(platform::AudioResult result, const std::string& reason)
{
    platform::ShowMessageBox(nullptr, platform::FormatAudioError("Unable to create source voice: %d (%x) [%s]", result, reason),
                             "Create Source Error");
}

} // namespace

SampleSlot::~SampleSlot()
{
    ReleaseVoiceAndBuffer(*this);
}

void CreateVoice(SampleSlot& slot, platform::AudioEngine* audio)
{
    if (!slot.wave)
        return;
    {
        std::lock_guard lock(slot.voiceMutex);
        ReleaseVoiceAndBuffer(slot);
    }

    auto buffer = ReadSamples(*slot.wave);
    platform::WaveFormat format = VoiceFormat(*slot.wave);
    if (audio != nullptr && ShouldConvertAtLoad(*slot.wave, audio->outputSampleRate())) {
        if (auto converted = platform::ConvertRate(*buffer, format.channels, format.sampleRate, audio->outputSampleRate())) {
            buffer = std::move(converted);
            format.sampleRate = static_cast<std::uint32_t>(audio->outputSampleRate());
            format.avgBytesPerSecond = format.blockAlign * format.sampleRate;
        }
    }

    platform::AudioResult result = platform::kAudioInvalidCall;
    std::string reason = "no audio device";
    platform::SourceVoice* voice = nullptr;
    if (audio != nullptr) {
        result = audio->createSourceVoice(voice, format, 64.0f);
        reason = audio->errorText();
    }
    if (slot.wave->channels == 0)
        reason = "could not load " + (slot.fileName.empty() ? std::string("the file") : slot.fileName);
    if (platform::Failed(result)) {
        voice = nullptr;
        ReportCreateFailure(result, reason);
    }

    std::lock_guard lock(slot.voiceMutex);
    slot.voice = voice;
    slot.buffer = std::move(buffer);
}

std::optional<TriggerFailure> SoundOnce(SampleSlot& slot, std::optional<std::int64_t> frame)
{
    std::lock_guard lock(slot.voiceMutex);
    if (slot.voice == nullptr || !slot.buffer)
        return std::nullopt;
    const float level = static_cast<float>(slot.volume / 127.0);
    if (const auto result = slot.voice->setVolume(level); platform::Failed(result))
        return TriggerFailure{TriggerStage::Volume, result};
    // A frame travels with its buffer: the mixer never sees the one without the other.
    const auto submitted = frame ? slot.voice->submitSourceBufferAtFrame(*slot.buffer, *frame)
                                 : slot.voice->submitSourceBuffer(*slot.buffer);
    if (platform::Failed(submitted))
        return TriggerFailure{TriggerStage::Submit, submitted};
    const auto result = slot.voice->start();
    if (platform::Failed(result))
        return TriggerFailure{TriggerStage::Start, result};
    return std::nullopt;
}

void Silence(SampleSlot& slot)
{
    std::lock_guard lock(slot.voiceMutex);
    if (slot.voice == nullptr)
        return;
    slot.voice->stop();
    slot.voice->flushSourceBuffers();
}

void DropVoice(SampleSlot& slot)
{
    std::lock_guard lock(slot.voiceMutex);
    if (slot.voice != nullptr) {
        slot.voice->destroyVoice();
        slot.voice = nullptr;
    }
}
