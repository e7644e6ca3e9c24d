/*
 * Creates and tears down the shared engine record, opens its sound output, and sounds or silences
 * single tracks through their sample slots. InitAudio sets the audio engine and mastering voice
 * together or leaves both untouched. PlayNote and StopNote reach the record through g_engine,
 * which must be set before either is called. Failures are shown in message boxes, not returned.
 */
#include "DrumEngine.h"

#include "platform/WindowServices.h"

#include <string>

DrumEngine* g_engine = nullptr;

// Every slot exists from here until the destructor, so PlayNote and StopNote dereference them
// without a null test.
DrumEngine::DrumEngine()
{
    for (auto& slot : slots)
        slot = std::make_unique<SampleSlot>();
}

// Voices go before the engine that mixes them.
DrumEngine::~DrumEngine()
{
    for (auto& slot : slots)
        slot.reset();
    audio.reset();
}

void DrumEngine::WakeClock()
{
    // Taking the lock orders this wake-up after the clock's test of the flags, so none is lost.
    { std::lock_guard lock(clockMutex); }
    clockWake.notify_all();
}

void InitAudio(DrumEngine& engine)
{
    std::string reason;
    // Held locally until the mastering voice exists too; an early return destroys it and leaves
    // engine.audio null, which the MIDI code tests before sending.
    std::unique_ptr<platform::AudioEngine> audio;
    if (const auto result = platform::AudioEngine::Create(audio, reason); platform::Failed(result)) {
        platform::ShowMessageBox(nullptr, "Unable to create IXAudio2 interface: " + std::to_string(result) + "\n" + reason,
                                 "Error Initializing Audio");
        return;
    }
    platform::MasteringVoice* master = nullptr;
    if (const auto result = audio->createMasteringVoice(master, engine.outputKind); platform::Failed(result)) {
        platform::ShowMessageBox(
            nullptr, "Unable to create mastering voice: " + std::to_string(result) + "\n" + audio->errorText(), "");
        return;
    }
    engine.audio = std::move(audio);
    engine.masterVoice = master;
}

void PlayNote(int track, std::optional<std::int64_t> frame, float gain)
{
    if (track < 1 || track > 4)
        return;
    SampleSlot& slot = *g_engine->slots[track - 1];
    const auto failure = SoundOnce(slot, frame, gain);
    if (!failure)
        return;

    // How each failed call is reported, and whether the track keeps its voice afterwards.
    struct Report {
        const char* title;
        const char* format;
        bool dropsVoice;
    };
    // Indexed by the failure's stage, so the rows must stay in the order of that enumeration.
    static constexpr Report kReports[] = {
        {"PlayNote: Volume Error", "Unable to set volume: %d (%x) %s", true},
        {"PlayNote: Buffer Error", "Unable to submit source buffer: %d (%x) %s", true},
        {"PlayNote: Voice Error", "Unable to start source voice: %d (%x) %s", false},
    };
    const Report& report = kReports[static_cast<int>(failure->stage)];
    platform::ShowMessageBox(g_engine->dialog,
                             platform::FormatAudioError(report.format, failure->result, platform::DescribeAudioResult(failure->result)),
                             report.title);
    // Only a failed start keeps the voice; a volume or buffer failure drops it.
    if (report.dropsVoice)
        DropVoice(slot);
}

void StopNote(int track)
{
    if (track < 1 || track > 4)
        return;
    Silence(*g_engine->slots[track - 1]);
}
