#include "SampleSlot.h"

#include "audio/RateConversion.h"
#include "platform/WindowServices.h"

#include <algorithm>
#include <new>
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
    slot.layers.clear();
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

// A buffer of `from` interleaved channels as one of `to` (more): mono into the first two channels, as a
// mono voice plays it, and any other into the first of its own, so that it sounds as it would alone.
// Nothing when the wider sound would not fit a buffer or its memory cannot be had.
std::unique_ptr<audio::AudioBuffer> WidenChannels(const audio::AudioBuffer& buffer, int from, int to)
{
    auto wide = std::make_unique<audio::AudioBuffer>();
    wide->playBegin = buffer.playBegin;
    wide->playLength = buffer.playLength;
    const std::uint64_t frames = buffer.audioBytes / (2u * static_cast<unsigned>(from));
    if (frames == 0 || !buffer.audioData)
        return wide;
    if (frames > audio::MaxBufferFrames(to))
        return nullptr;
    const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(to);
    wide->audioData.reset(new (std::nothrow) std::int16_t[samples]());
    if (!wide->audioData)
        return nullptr;
    wide->audioBytes = static_cast<std::uint32_t>(samples * 2);
    const std::int16_t* in = buffer.audioData.get();
    std::int16_t* out = wide->audioData.get();
    for (std::uint64_t frame = 0; frame < frames; ++frame, in += from, out += to) {
        std::copy(in, in + from, out);
        if (from == 1)
            out[1] = in[0];
    }
    return wide;
}

// The name a file of the load goes by in a box: a plain sound's as the user typed it, a layer's path.
std::string NameOfLayer(const SoundLoad& load, const LayerLoad& layer)
{
    if (!layer.path.empty())
        return layer.path;
    return load.fileName.empty() ? std::string("the file") : load.fileName;
}

} // namespace

SampleSlot::~SampleSlot()
{
    ReleaseVoiceAndBuffer(*this);
}

namespace {

SoundLoad BeginLoad(SampleSlot& slot, audio::AudioEngine* audio)
{
    SoundLoad load;
    load.fileName = slot.fileName;
    load.outputRate = audio != nullptr ? audio->outputSampleRate() : 0;
    for (std::size_t i = 0; i < slot.layers.size() && i < slot.conversions.size(); ++i)
        load.held.push_back(slot.layers[i] ? slot.conversions[i] : std::nullopt);
    return load;
}

} // namespace

// Sounds are converted to the output's rate once, when loaded, so the mixer's per-trigger work stays a
// copy: converting four voices as they play costs more than a percent of a core. A long sound takes a
// while to convert; the same file, unchanged, is converted only once.
SoundLoad BeginSoundLoad(SampleSlot& slot, audio::AudioEngine* audio)
{
    SoundLoad load = BeginLoad(slot, audio);
    if (slot.wave) {
        LayerLoad& layer = load.layers.emplace_back();
        layer.wave = std::move(*slot.wave);
        layer.shape = slot.shape;
    }
    return load;
}

SoundLoad BeginLayersLoad(SampleSlot& slot, std::vector<LayerSource> layers, audio::AudioEngine* audio)
{
    SoundLoad load = BeginLoad(slot, audio);
    for (LayerSource& source : layers)
        load.layers.push_back({.path = std::move(source.path), .shape = source.shape});
    return load;
}

void RunSoundLoad(SoundLoad& load, const LoadControl& control)
{
    if (load.layers.empty())
        return;
    for (LayerLoad& layer : load.layers) {
        if (!layer.wave)
            layer.wave = LoadWave(layer.path);
    }
    // One voice plays every layer: they all take the widest one's channels, and the output's rate (the
    // first file's without one).
    int channels = 0;
    for (const LayerLoad& layer : load.layers)
        channels = std::max<int>(channels, layer.wave->channels);
    load.channels = channels;
    const int rate = load.outputRate > 0 ? load.outputRate : load.layers.front().wave->sampleRate;
    std::vector<bool> taken(load.held.size());
    const double count = static_cast<double>(load.layers.size());
    for (std::size_t i = 0; i < load.layers.size(); ++i) {
        LayerLoad& layer = load.layers[i];
        WaveFile& wave = *layer.wave;
        if (control.cancelled != nullptr && control.cancelled->load()) {
            load.cancelled = true;
            return;
        }
        if (wave.channels == 0) {
            if (load.unloadable.empty()) {
                load.unloadable = NameOfLayer(load, layer);
                load.problem = wave.problem;
            }
            continue;
        }
        const LayerConversion wanted{.from = wave.identity, .rate = load.outputRate, .shape = layer.shape, .channels = channels};
        for (std::size_t held = 0; held < load.held.size() && !layer.kept && load.outputRate > 0; ++held) {
            if (!taken[held] && load.held[held] == wanted) {
                taken[held] = true;
                layer.kept = held;
            }
        }
        if (layer.kept) {
            wave.Close();
            continue;
        }
        LoadControl each{.cancelled = control.cancelled};
        if (control.progressed)
            each.progressed = [&](double done) { control.progressed((static_cast<double>(i) + done) / count); };
        layer.loaded = DecodeSound(wave, rate, layer.shape, each);
        if (layer.loaded.cancelled) {
            load.cancelled = true;
            return;
        }
        if (layer.loaded.buffer && wave.channels < channels && layer.loaded.problem.empty()) {
            layer.loaded.buffer = WidenChannels(*layer.loaded.buffer, wave.channels, channels);
            if (!layer.loaded.buffer)
                layer.loaded.problem = "it is too long to play with the kit's " + std::to_string(channels) + "-channel layers";
        }
        if (!layer.loaded.problem.empty() && load.unloadable.empty()) {
            load.unloadable = NameOfLayer(load, layer);
            load.problem = layer.loaded.problem;
        }
    }
}

void FinishSoundLoad(SampleSlot& slot, SoundLoad load, audio::AudioEngine* audio)
{
    if (load.layers.empty())
        return;
    // A load stopped before it opened its files finishes as a cancelled one.
    if (load.cancelled || !load.layers.front().wave) {
        slot.fileName.clear(); // the sound it keeps is no longer the one its box names
        return;
    }
    // A buffer kept is taken from the slot only if it still holds it as the load saw it.
    for (LayerLoad& layer : load.layers) {
        if (layer.kept && (*layer.kept >= slot.layers.size() || !slot.layers[*layer.kept] ||
                           *layer.kept >= slot.conversions.size() || slot.conversions[*layer.kept] != load.held[*layer.kept]))
            layer.kept.reset();
    }
    audio::SourceVoice* oldVoice = nullptr;
    std::vector<std::unique_ptr<audio::AudioBuffer>> oldLayers;
    ChangeSound(slot, [&] {
        oldVoice = std::exchange(slot.voice, nullptr);
        oldLayers = std::move(slot.layers);
        slot.layers.clear();
    });
    // The voice goes first: the engine may read a submitted buffer's memory until the voice is gone.
    if (oldVoice != nullptr)
        oldVoice->destroyVoice();
    const std::vector<std::optional<LayerConversion>> oldConversions = std::exchange(slot.conversions, {});

    std::vector<std::unique_ptr<audio::AudioBuffer>> layers;
    for (LayerLoad& layer : load.layers) {
        if (layer.kept) {
            layers.push_back(std::move(oldLayers[*layer.kept]));
            slot.conversions.push_back(oldConversions[*layer.kept]);
            continue;
        }
        layers.push_back(std::move(layer.loaded.buffer));
        if (layers.back() && load.outputRate > 0 && layer.wave)
            slot.conversions.push_back(LayerConversion{.from = layer.wave->identity, .rate = load.outputRate, .shape = layer.shape,
                                                       .channels = load.channels});
        else
            slot.conversions.emplace_back();
    }
    oldLayers.clear();
    slot.wave = std::move(load.layers.front().wave);
    slot.fileName = load.fileName;

    audio::WaveFormat format = VoiceFormat(*slot.wave);
    format.channels = static_cast<std::uint16_t>(load.channels);
    format.blockAlign = static_cast<std::uint16_t>(2 * load.channels);
    if (load.outputRate > 0)
        format.sampleRate = static_cast<std::uint32_t>(load.outputRate);

    audio::AudioResult result = audio::kAudioInvalidCall;
    std::string reason = "no audio device";
    audio::SourceVoice* voice = nullptr;
    if (audio != nullptr) {
        result = audio->createSourceVoice(voice, format);
        reason = audio->errorText();
    }
    if (!load.unloadable.empty()) {
        reason = "could not load " + load.unloadable + (load.problem.empty() ? "" : ": " + load.problem);
        if (!audio::Failed(result)) {
            voice->destroyVoice();
            voice = nullptr;
            result = audio::kAudioInvalidCall;
        }
    }
    if (audio::Failed(result)) {
        voice = nullptr;
        ReportCreateFailure(result, reason);
    }

    if (voice != nullptr)
        voice->setOutputGains(slot.leftGain, slot.rightGain);
    ChangeSound(slot, [&] {
        slot.voice = voice;
        slot.layers = std::move(layers);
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
                                        audio::VoiceLane lane, int layer)
{
    // Counted before `replacing` is read, and the UI thread sets it before it reads the count: one of
    // the two always sees the other.
    slot.triggersUnderWay.fetch_add(1);
    struct Leaving {
        SampleSlot& slot;
        ~Leaving() { slot.triggersUnderWay.fetch_sub(1); }
    } leaving{slot};
    if (slot.replacing.load() || slot.voice == nullptr || slot.failed.load())
        return std::nullopt;
    if (layer < 0 || static_cast<std::size_t>(layer) >= slot.layers.size())
        return std::nullopt;
    const audio::AudioBuffer* buffer = slot.layers[static_cast<std::size_t>(layer)].get();
    if (buffer == nullptr || !buffer->audioData || buffer->audioBytes == 0)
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
    const auto submitted = frame ? slot.voice->submitSourceBufferAtFrame(*buffer, *frame, gain, lane)
                                 : slot.voice->submitSourceBuffer(*buffer, lane);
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
