#include "SampleSlot.h"

#include "platform/WindowServices.h"

#include <cstdio>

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

void ReportCreateFailure(platform::AudioResult result, const std::string& reason)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Unable to create source voice: %d (%x) [%s]", result,
                  static_cast<unsigned>(result), reason.c_str());
    platform::ShowMessageBox(nullptr, text, "Create Source Error");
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

    platform::AudioResult result = platform::kAudioInvalidCall;
    std::string reason = "no audio device";
    platform::SourceVoice* voice = nullptr;
    if (audio != nullptr) {
        result = audio->createSourceVoice(voice, VoiceFormat(*slot.wave), 64.0f);
        reason = audio->errorText();
    }
    if (slot.wave->channels == 0)
        reason = "could not load " + (slot.fileName.empty() ? std::string("the file") : slot.fileName);
    if (platform::Failed(result)) {
        voice = nullptr;
        ReportCreateFailure(result, reason);
    }

    auto buffer = ReadSamples(*slot.wave);
    std::lock_guard lock(slot.voiceMutex);
    slot.voice = voice;
    slot.buffer = std::move(buffer);
}

std::optional<TriggerFailure> SoundOnce(SampleSlot& slot, std::optional<platform::Ticks> moment)
{
    std::lock_guard lock(slot.voiceMutex);
    if (slot.voice == nullptr || !slot.buffer)
        return std::nullopt;
    const float level = static_cast<float>(slot.volume / 127.0);
    if (const auto result = slot.voice->setVolume(level); platform::Failed(result))
        return TriggerFailure{TriggerStage::Volume, result};
    if (const auto result = slot.voice->submitSourceBuffer(*slot.buffer); platform::Failed(result))
        return TriggerFailure{TriggerStage::Submit, result};
    if (const auto result = slot.voice->start(moment); platform::Failed(result))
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
