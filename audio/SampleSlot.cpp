#include "SampleSlot.h"

#include "audio/RateConversion.h"
#include "platform/WindowServices.h"

#include <thread>
#include <utility>

namespace {

// The voice plays at full volume: the track's level and pan are in its output gains.
constexpr float kTriggerVolume = 1.0f;

// The voice goes first: the engine may read a submitted buffer's memory until the voice is gone.
void ReleaseVoiceAndBuffer(SampleSlot& slot)
{
    if (slot.voice != nullptr) {
        slot.voice->destroyVoice();
        slot.voice = nullptr;
    }
    slot.buffer.reset();
}

audio::WaveFormat VoiceFormat(const WaveFile& wave)
{
    return {
        .formatTag = 1,
        .channels = wave.channels,
        .sampleRate = static_cast<std::uint32_t>(wave.sampleRate),
        .blockAlign = wave.blockAlign,
        .bitsPerSample = wave.bitsPerSample,
    };
}

// Runs `change` on the slot's voice and buffer once no trigger is using them; a trigger that comes
// meanwhile plays nothing.
template <class Change>
void ChangeSound(SampleSlot& slot, Change&& change)
{
    slot.replacing.store(true);
    while (slot.triggersUnderWay.load() != 0)
        std::this_thread::yield();
    change();
    slot.replacing.store(false);
}

void ReportCreateFailure(audio::AudioResult result, const std::string& reason)
{
    platform::ShowMessageBox(nullptr, audio::FormatAudioError("Unable to create source voice: %d (%x) [%s]", result, reason),
                             "Create Source Error");
}

} // namespace

SampleSlot::~SampleSlot()
{
    ReleaseVoiceAndBuffer(*this);
}

// Sounds are converted to the output's rate once, when loaded, so the mixer's per-trigger work stays a
// copy: converting four voices as they play costs more than a percent of a core. A long sound takes a
// while to convert; the same file, unchanged, is converted only once.
SoundLoad BeginSoundLoad(SampleSlot& slot, audio::AudioEngine* audio)
{
    SoundLoad load;
    load.fileName = slot.fileName;
    load.shape = slot.shape;
    load.outputRate = audio != nullptr ? audio->outputSampleRate() : 0;
    if (slot.wave) {
        load.wave = std::move(*slot.wave);
        load.keepsConversion = slot.buffer && load.wave->channels > 0 && slot.convertedFrom == load.wave->identity &&
                               slot.convertedRate == load.outputRate && slot.convertedShape == load.shape;
    }
    return load;
}

void RunSoundLoad(SoundLoad& load, const LoadControl& control)
{
    if (!load.wave)
        return;
    if (load.keepsConversion)
        load.wave->Close();
    else
        load.loaded = DecodeSound(*load.wave, load.outputRate, load.shape, control);
}

void FinishSoundLoad(SampleSlot& slot, SoundLoad load, audio::AudioEngine* audio)
{
    if (!load.wave)
        return;
    if (load.loaded.cancelled) {
        slot.fileName.clear(); // the sound it keeps is no longer the one its box names
        return;
    }
    slot.wave = std::move(load.wave);
    slot.fileName = load.fileName;
    const WaveFile& wave = *slot.wave;
    const bool keeps = load.keepsConversion && slot.buffer && slot.convertedFrom == wave.identity;
    std::unique_ptr<audio::AudioBuffer> buffer = keeps ? nullptr : std::move(load.loaded.buffer);
    audio::SourceVoice* oldVoice = nullptr;
    std::unique_ptr<audio::AudioBuffer> oldBuffer;
    ChangeSound(slot, [&] {
        oldVoice = std::exchange(slot.voice, nullptr);
        (keeps ? buffer : oldBuffer) = std::move(slot.buffer);
    });
    // The voice goes first: the engine may read a submitted buffer's memory until the voice is gone.
    if (oldVoice != nullptr)
        oldVoice->destroyVoice();
    oldBuffer.reset();
    slot.convertedFrom.reset();

    audio::WaveFormat format = VoiceFormat(wave);
    if (load.outputRate > 0) {
        format.sampleRate = static_cast<std::uint32_t>(load.outputRate);
    }
    if (buffer && load.outputRate > 0) {
        slot.convertedFrom = wave.identity;
        slot.convertedRate = load.outputRate;
        slot.convertedShape = load.shape;
    }

    audio::AudioResult result = audio::kAudioInvalidCall;
    std::string reason = "no audio device";
    audio::SourceVoice* voice = nullptr;
    if (audio != nullptr) {
        result = audio->createSourceVoice(voice, format);
        reason = audio->errorText();
    }
    const std::string named = slot.fileName.empty() ? std::string("the file") : slot.fileName;
    if (wave.channels == 0)
        reason = "could not load " + named + (wave.problem.empty() ? "" : ": " + wave.problem);
    else if (!load.loaded.problem.empty())
        reason = "could not load " + named + ": " + load.loaded.problem;
    if (!load.loaded.problem.empty() && !audio::Failed(result)) {
        voice->destroyVoice();
        voice = nullptr;
        result = audio::kAudioInvalidCall;
    }
    if (audio::Failed(result)) {
        voice = nullptr;
        ReportCreateFailure(result, reason);
    }

    if (voice != nullptr)
        voice->setOutputGains(slot.leftGain, slot.rightGain);
    ChangeSound(slot, [&] {
        slot.voice = voice;
        slot.buffer = std::move(buffer);
        slot.failed.store(false);
    });
}

void CreateVoice(SampleSlot& slot, audio::AudioEngine* audio)
{
    SoundLoad load = BeginSoundLoad(slot, audio);
    RunSoundLoad(load);
    FinishSoundLoad(slot, std::move(load), audio);
}

std::optional<TriggerFailure> SoundOnce(SampleSlot& slot, std::optional<std::int64_t> frame, float gain,
                                        audio::VoiceLane lane, int /*layer: the slot holds one sound for all*/)
{
    // Counted before `replacing` is read, and the UI thread sets it before it reads the count: one of
    // the two always sees the other.
    slot.triggersUnderWay.fetch_add(1);
    struct Leaving {
        SampleSlot& slot;
        ~Leaving() { slot.triggersUnderWay.fetch_sub(1); }
    } leaving{slot};
    if (slot.replacing.load() || slot.voice == nullptr || !slot.buffer || slot.failed.load())
        return std::nullopt;
    if (!slot.buffer->audioData || slot.buffer->audioBytes == 0)
        return std::nullopt; // an empty sound: a note of it is silence
    auto fail = [&slot](TriggerStage stage, audio::AudioResult result) -> std::optional<TriggerFailure> {
        // Notes coming faster than the voice takes them up (far more than one a frame): this one is passed
        // over, as a step past one a frame is, and the next that finds room plays.
        if (result == audio::kAudioQueueFull)
            return std::nullopt;
        slot.failed.store(stage != TriggerStage::Start); // a voice that would not start may start next time
        return TriggerFailure{stage, result};
    };
    if (const auto result = slot.voice->setVolume(kTriggerVolume); audio::Failed(result))
        return fail(TriggerStage::Volume, result);
    // A frame travels with its buffer: the mixer never sees the one without the other.
    const auto submitted = frame ? slot.voice->submitSourceBufferAtFrame(*slot.buffer, *frame, gain, lane)
                                 : slot.voice->submitSourceBuffer(*slot.buffer, lane);
    if (audio::Failed(submitted))
        return fail(TriggerStage::Submit, submitted);
    const auto result = slot.voice->start(std::nullopt, lane);
    if (audio::Failed(result))
        return fail(TriggerStage::Start, result);
    return std::nullopt;
}

void CutAt(SampleSlot& slot, std::int64_t frame, audio::VoiceLane lane)
{
    slot.triggersUnderWay.fetch_add(1); // as a trigger: the UI thread swaps the voice only between them
    if (!slot.replacing.load() && slot.voice != nullptr)
        slot.voice->cutAtFrame(frame, lane);
    slot.triggersUnderWay.fetch_sub(1);
}

void SetOutputGains(SampleSlot& slot, float left, float right)
{
    // The voice is the UI thread's to replace, and its gains are atomics the mixer reads: no lock.
    slot.leftGain = left;
    slot.rightGain = right;
    if (slot.voice != nullptr)
        slot.voice->setOutputGains(left, right);
}

void Silence(SampleSlot& slot)
{
    // The voice is the UI thread's to replace, and a stop and a flush wait for no trigger.
    if (slot.voice == nullptr)
        return;
    slot.voice->stop();
    slot.voice->flushSourceBuffers();
}

void DropVoice(SampleSlot& slot)
{
    audio::SourceVoice* voice = nullptr;
    ChangeSound(slot, [&] { voice = std::exchange(slot.voice, nullptr); });
    if (voice != nullptr)
        voice->destroyVoice();
}
