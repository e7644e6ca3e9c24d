#pragma once

#include "WaveFile.h"

#include "audio/AudioBuffer.h"
#include "audio/AudioEngine.h"
#include "audio/RateConversion.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One track's sound: its file, the voice that plays it and the buffer submitted at every trigger.
// Threading: only the UI thread replaces the file, voice and buffer, and only it sets the gains and
// silences the voice. The threads that play notes trigger the voice, each on its own lane, and after a
// failed trigger mark the track silent (`failed`) until a new voice is made. A trigger counts itself in
// `triggersUnderWay` while it uses the voice and buffer; the UI thread swaps those only with none under
// way, and a trigger that finds it `replacing` them plays nothing. No lock: a note never waits for the
// window, and the window waits only for a trigger under way, which never waits itself.
struct SampleSlot {
    std::optional<WaveFile> wave;
    audio::SourceVoice* voice = nullptr;
    std::unique_ptr<audio::AudioBuffer> buffer;
    std::string fileName; // as the user typed it, for error boxes
    // The file and output rate that `buffer` was converted from and to, when it was converted, and the
    // shape it was given.
    std::optional<FileIdentity> convertedFrom;
    int convertedRate = 0;
    audio::SoundShape convertedShape;
    // How the sound is tuned and trimmed as it is loaded: the UI thread's, set before CreateVoice.
    audio::SoundShape shape;
    // The gains of the voice's two output channels (level and pan); a new voice takes them at once.
    float leftGain = 1.0f;
    float rightGain = 1.0f;
    std::atomic<bool> failed = false; // a trigger failed; silent until a new voice is made
    std::atomic<int> triggersUnderWay = 0;
    std::atomic<bool> replacing = false;

    SampleSlot() = default;
    SampleSlot(const SampleSlot&) = delete;
    SampleSlot& operator=(const SampleSlot&) = delete;
    ~SampleSlot();
};

// A slot's sound on its way in. The UI thread begins it from the slot's freshly opened file; any one
// thread then decodes and converts it (the long part, which touches no slot); the UI thread finishes
// it into the slot. Nothing in the slot changes before it is finished.
struct SoundLoad {
    std::optional<WaveFile> wave;
    std::string fileName;
    audio::SoundShape shape;
    int outputRate = 0;              // what it is converted to; 0 keeps the file's rate
    bool keepsConversion = false;    // the slot already holds this file at this rate and shape
    LoadedSound loaded;
};

// Takes the slot's freshly opened file for loading at the output's rate, as `shape` says.
SoundLoad BeginSoundLoad(SampleSlot& slot, audio::AudioEngine* audio);
// Decodes and converts: any thread, one at a time for a load.
void RunSoundLoad(SoundLoad& load, const LoadControl& control = {});
// Replaces the slot's voice and buffer with the loaded sound; reports a voice that cannot be made, or a
// sound that cannot be played, with the "Create Source Error" box. A cancelled load leaves the slot's
// voice and buffer as they were, with no file name, so that the next load reads its file anew.
void FinishSoundLoad(SampleSlot& slot, SoundLoad load, audio::AudioEngine* audio);

// The three at once, on the calling thread.
void CreateVoice(SampleSlot& slot, audio::AudioEngine* audio);

// The calls of a trigger, in the order they are made.
enum class TriggerStage { Volume, Submit, Start };

struct TriggerFailure {
    TriggerStage stage;
    audio::AudioResult result;
};

// Sets the voice's volume, queues the buffer and starts the voice on output frame `frame` (now when
// empty), on the calling thread's `lane`. `gain` scales this note alone (an accent); the track's level
// is in its output gains. `layer` is the kit layer the note plays (0 for a plain sound). A failure marks
// the track silent until a new voice is made. An empty sound plays silence, and a note that finds the
// voice's queue full is passed over: neither is a failure.
std::optional<TriggerFailure> SoundOnce(SampleSlot& slot, std::optional<std::int64_t> frame, float gain = 1.0f,
                                        audio::VoiceLane lane = audio::VoiceLane::Steps, int layer = 0);

// Ends the slot's sound under way on output frame `frame`, faded out before it, on the calling thread's
// `lane`; a note that begins later is left alone.
void CutAt(SampleSlot& slot, std::int64_t frame, audio::VoiceLane lane = audio::VoiceLane::Steps);

// Sets the voice's output gains, and keeps them for the voices made later. The UI thread's.
void SetOutputGains(SampleSlot& slot, float left, float right);

// Silences the slot at once and drops everything it had queued; keeps voice and buffer.
void Silence(SampleSlot& slot);

// Destroys the slot's voice; the track stays silent until a new voice is made.
void DropVoice(SampleSlot& slot);
