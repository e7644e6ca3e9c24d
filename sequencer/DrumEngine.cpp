/*
 * Opens the sound output and plays, chokes and silences tracks, each through its own sample slot.
 * Notes from the pattern and hits from outside it both end in PlayNote, which records a failure in
 * an atomic instead of showing it; SayNoteFailure later takes that record and shows the box. The
 * note functions reach the engine through g_engine, so it must be set before any of them runs.
 */
#include "DrumEngine.h"

#include "platform/WindowServices.h"

#include <string>

DrumEngine* g_engine = nullptr;

DrumEngine::DrumEngine()
{
    // Each slot is filled here, so the note functions can dereference one after checking only the
    // track number.
    for (std::size_t track = 0; track < slots.size(); ++track) {
        slots[track] = std::make_unique<SampleSlot>();
        slots[track]->track = static_cast<int>(track) + 1;
    }
}

// Voices go before the engine that mixes them.
DrumEngine::~DrumEngine()
{
    for (auto& slot : slots)
        slot.reset();
    audio.reset();
}

// Change the flag before calling this, and do not hold clockMutex, which is not recursive.
void DrumEngine::WakeClock()
{
    // Taking the lock orders this wake-up after the clock's test of the flags, so none is lost.
    { std::lock_guard lock(clockMutex); }
    clockWake.notify_all();
}

void InitAudio(DrumEngine& engine)
{
    std::string reason;
    // Kept local until both steps succeed: an early return leaves engine.audio null, the state
    // FollowTrackCount tests for.
    std::unique_ptr<audio::AudioEngine> audio;
    if (const auto result = audio::AudioEngine::Create(audio, reason); audio::Failed(result)) {
        platform::ShowMessageBox(nullptr, "Unable to create IXAudio2 interface: " + std::to_string(result) + "\n" + reason,
                                 "Error Initializing Audio");
        return;
    }
    audio::MasteringVoice* master = nullptr;
    const auto result = audio->createMasteringVoice(master, engine.outputKind);
    if (audio::Failed(result)) {
        platform::ShowMessageBox(
            nullptr, "Unable to create mastering voice: " + std::to_string(result) + "\n" + audio->errorText(), "");
        return;
    }
    // Reached only when the call did not fail, so after the box the engine is still kept.
    if (result == audio::kAudioOutputAwaited) {
        platform::ShowMessageBox(nullptr,
                                 "Tamboro cannot join JACK: " + audio->errorText() +
                                     ".\nIt joins the server as soon as one starts; until then the pattern plays silently.",
                                 "No JACK Server");
    }
    engine.audio = std::move(audio);
    engine.masterVoice = master;
}

namespace {

// How each failed call is reported.
struct NoteReport {
    const char* title;
    const char* format;
};
// Indexed by the failure's stage, so the rows must stay in the order of the stage values, and a
// new stage needs a row here.
constexpr NoteReport kNoteReports[] = {
    {"PlayNote: Volume Error", "Unable to set volume: %d (%x) %s"},
    {"PlayNote: Buffer Error", "Unable to submit source buffer: %d (%x) %s"},
    {"PlayNote: Voice Error", "Unable to start source voice: %d (%x) %s"},
};

} // namespace

void PlayNote(int track, std::optional<std::int64_t> frame, float gain, audio::VoiceLane lane, int layer)
{
    if (track < 1 || track > kMaxTracks)
        return;
    SampleSlot& slot = *g_engine->slots[track - 1];
    const auto failure = SoundOnce(slot, frame, gain, lane, layer);
    if (!failure)
        return;
    const auto stage = static_cast<std::uint64_t>(failure->stage) + 1;
    std::uint64_t none = 0;
    // Swaps only against 0, so the first failure stays until it is reported. Stage value 1 with
    // result 5 is stored as 0x200000005; the unsigned cast keeps a negative result from spilling
    // into the stage half.
    g_engine->noteFailure.compare_exchange_strong(none, stage << 32 | static_cast<std::uint32_t>(failure->result));
}

void ChokeNote(int track, std::int64_t frame, audio::VoiceLane lane)
{
    if (track >= 1 && track <= kMaxTracks)
        CutAt(*g_engine->slots[static_cast<std::size_t>(track - 1)], frame, lane);
}

void PlayHit(const PlaySnapshot& play, int track, std::int64_t frame, int velocity, audio::VoiceLane lane)
{
    // The sink's calls carry no lane, so this one remembers the caller's and passes it on with
    // each note and choke.
    struct OnLane final : SequencerSink {
        audio::VoiceLane lane;
        explicit OnLane(audio::VoiceLane lane) : lane(lane) {}
        void note(int track, std::int64_t frame, float gain, int layer) override { PlayNote(track, frame, gain, lane, layer); }
        void choke(int track, std::int64_t frame) override { ChokeNote(track, frame, lane); }
    } sink(lane);
    if (track < 1 || track > kMaxTracks)
        return;
    // Gives the count before this hit, so the first gets 0 and hits on two threads never share a
    // turn by racing. Relaxed order is enough, as no other data depends on the counter.
    const std::uint32_t turn = g_engine->outsideTurns[static_cast<std::size_t>(track - 1)].fetch_add(1, std::memory_order_relaxed);
    PlayOutsideHit(play, track, frame, velocity, turn, sink);
}

void SayNoteFailure(DrumEngine& engine)
{
    // Reads and empties the record in one step, so a failure stored meanwhile is kept for the next
    // call.
    const std::uint64_t failure = engine.noteFailure.exchange(0);
    if (failure == 0)
        return;
    const NoteReport& report = kNoteReports[(failure >> 32) - 1];
    const auto result = static_cast<audio::AudioResult>(static_cast<std::uint32_t>(failure));
    platform::ShowMessageBox(engine.dialog,
                             audio::FormatAudioError(report.format, result, audio::DescribeAudioResult(result)),
                             report.title);
}

void StopNote(int track)
{
    if (track < 1 || track > kMaxTracks)
        return;
    Silence(*g_engine->slots[track - 1]);
}

void FollowTrackCount(DrumEngine& engine, int tracks)
{
    // Stops the build if kMaxTracks is raised beyond the outputs the audio engine can give.
    static_assert(kMaxTracks <= audio::kMaxTrackOutputs);
    if (engine.audio && engine.jackOutputs == JackOutputs::Tracks)
        engine.audio->setTrackOutputs(tracks);
}
