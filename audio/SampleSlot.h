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
#include <vector>

// What one of a slot's buffers was converted from and to: a load of the same file, unchanged, to the
// same rate, shape and channels keeps the buffer.
struct LayerConversion {
    FileIdentity from;
    int rate = 0;
    audio::SoundShape shape;
    int channels = 0;
    bool operator==(const LayerConversion&) const = default;
};

// One track's sound: its file, the voice that plays it and the buffers it submits, one at every
// trigger: one for a plain sound, one for each layer of a kit's instrument, all in the voice's format.
// Threading: only the UI thread replaces the file, voice and buffers, and only it sets the gains and
// silences the voice. The threads that play notes trigger the voice, each on its own lane, and after a
// failed trigger mark the track silent (`failed`) until a new voice is made. A trigger counts itself in
// `triggersUnderWay` while it uses the voice and buffers; the UI thread swaps those only with none under
// way, and a trigger that finds it `replacing` them plays nothing. No lock: a note never waits for the
// window, and the window waits only for a trigger under way, which never waits itself.
struct SampleSlot {
    // A plain sound's file, freshly opened for the next load; after a load, its first file's facts.
    std::optional<WaveFile> wave;
    audio::SourceVoice* voice = nullptr;
    // Layer by layer; a null one (a sound trimmed away) plays nothing.
    std::vector<std::unique_ptr<audio::AudioBuffer>> layers;
    std::string fileName; // as the user typed it, for error boxes
    // Where each of `layers` was converted to the output's rate: from what, to what.
    std::vector<std::optional<LayerConversion>> conversions;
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

// A layer of a kit's instrument to load: its file (the system's bytes) and its shape (the track's trim,
// and its tune with the layer's own pitch).
struct LayerSource {
    std::string path;
    audio::SoundShape shape;
};

// One of a sound's files on its way in.
struct LayerLoad {
    std::optional<WaveFile> wave; // opened by the UI thread for a plain sound, by the load for a layer
    std::string path;             // a layer's file, for the load to open
    audio::SoundShape shape;
    std::optional<std::size_t> kept; // the slot's buffer it keeps, converted already
    LoadedSound loaded;
};

// A slot's sound on its way in. The UI thread begins it; any one thread then opens, decodes and
// converts it (the long part, which touches no slot); the UI thread finishes it into the slot. Nothing
// in the slot changes before it is finished.
struct SoundLoad {
    std::string fileName;
    std::vector<LayerLoad> layers;
    int outputRate = 0; // what it is converted to; 0 keeps the first file's rate
    int channels = 0;   // every buffer's, and the voice's: the widest file's, once they are open
    std::vector<std::optional<LayerConversion>> held; // the slot's buffers' conversions when it began
    bool cancelled = false;
    std::string unloadable; // the first file that could not be loaded, by the name the user knows
    std::string problem;    // why, in words, where that is known
};

// Takes the slot's freshly opened file for loading at the output's rate, as `shape` says.
SoundLoad BeginSoundLoad(SampleSlot& slot, audio::AudioEngine* audio);
// A kit instrument's layers for loading into the slot, in the instrument's order, each converted to the
// output's rate and to the channels of the widest of them, so that one voice plays them all.
SoundLoad BeginLayersLoad(SampleSlot& slot, std::vector<LayerSource> layers, audio::AudioEngine* audio);
// Opens, decodes and converts: any thread, one at a time for a load.
void RunSoundLoad(SoundLoad& load, const LoadControl& control = {});
// Replaces the slot's voice and buffers with the loaded sound; reports a voice that cannot be made, or a
// sound that cannot be played (any of its files), with the "Create Source Error" box, and the slot is
// then silent. A cancelled load leaves the slot's voice and buffers as they were, with no file name, so
// that the next load reads its files anew.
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
// is in its output gains. `layer` is the buffer the note plays (0 for a plain sound); one the slot does
// not hold plays nothing. A failure marks the track silent until a new voice is made. An empty sound
// plays silence, and a note that finds the voice's queue full is passed over: neither is a failure.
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
