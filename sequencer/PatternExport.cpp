#include "PatternExport.h"
#include "BeatPlay.h"

#include "DrumEngine.h"
#include "KitSound.h"
#include "Mixing.h"
#include "SoundPaths.h"
#include "SequencerCore.h"
#include "StepClock.h"

#include "audio/SampleSlot.h"
#include "audio/WaveFile.h"

#include "platform/FileNames.h"
#include "platform/FileReplacement.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kChannels = 2;
constexpr int kBlockFrames = 4096;
constexpr double kLongestExportSeconds = 3600.0;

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

// The audio file as it is rendered: a run of silence is counted rather than stored, and written only
// when sound follows it or the pattern's end needs it, so memory never grows with the length and the
// file ends with its last sound.
class StreamingWriter {
public:
    explicit StreamingWriter(SNDFILE* file) : file_(file) {}

    // Appends `frames` interleaved frames.
    bool append(const float* samples, std::int64_t frames)
    {
        std::int64_t sounding = frames;
        while (sounding > 0 && IsSilentFrame(samples + (sounding - 1) * kChannels))
            --sounding;
        if (sounding > 0 && (!writeSilence(pending_) || !writeFrames(samples, sounding)))
            return false;
        pending_ = sounding > 0 ? frames - sounding : pending_ + frames;
        return true;
    }

    // Ends the file no shorter than `frames`: the silence that reaches that far is written after all.
    bool finish(std::int64_t frames) { return writeSilence(std::min(pending_, frames - written_)); }

    std::int64_t written() const { return written_; }

private:
    static bool IsSilentFrame(const float* frame)
    {
        return std::all_of(frame, frame + kChannels, [](float sample) { return sample == 0.0f; });
    }

    bool writeFrames(const float* samples, std::int64_t frames)
    {
        written_ += frames;
        return sf_writef_float(file_, samples, frames) == frames;
    }

    bool writeSilence(std::int64_t frames)
    {
        static const std::array<float, kBlockFrames * kChannels> kSilence{};
        for (; frames > 0; frames -= kBlockFrames) {
            if (!writeFrames(kSilence.data(), std::min<std::int64_t>(frames, kBlockFrames)))
                return false;
        }
        pending_ = 0;
        return true;
    }

    SNDFILE* file_;
    std::int64_t written_ = 0;
    std::int64_t pending_ = 0; // silent frames rendered after the last sound, not yet written
};

// What a failed trigger means, in words.
std::string TriggerFailureText(int track, const TriggerFailure& failure)
{
    const std::string where = "track " + std::to_string(track) + ": ";
    switch (failure.stage) {
    case TriggerStage::Volume:
        return where + "cannot set its level (" + audio::DescribeAudioResult(failure.result) + ")";
    case TriggerStage::Submit:
        return where + "cannot queue its sound (" + audio::DescribeAudioResult(failure.result) + ")";
    case TriggerStage::Start:
        break;
    }
    return where + "cannot start its voice (" + audio::DescribeAudioResult(failure.result) + ")";
}

// The steps of one pass: of the song, or of the first pattern when there is none.
std::int64_t PassSteps(const Beat& pattern)
{
    return ::PassSteps(SnapshotOf(DocumentOf(pattern), {}));
}


// What the takes of one export share: the mixer with its sounds, the run, and how far the mixer has
// got, since they are rendered one after another and its frames go on counting.
struct TakeRun {
    DrumEngine& engine;
    const PlaySnapshot& play;
    std::int64_t steps = 0;
    double framesPerStep = 0;
    const std::atomic<bool>* cancelled = nullptr;
    std::function<void(double fraction)> progressed;
    std::vector<bool> plays;            // by track from 1: whether its notes are played in this take
    std::int64_t base = 0;              // the mixer's frame on which the next take's frame 0 sounds
    std::optional<std::int64_t> length; // the first take's frames, which every later one is cut or padded to
};

// Renders one take of the run through the mixer as its gains are set, into `file`, left uncommitted.
std::string RenderTake(TakeRun& run, const fs::path& output, int format, platform::FileReplacement& file)
{
    const auto longestFrames = static_cast<std::int64_t>(kLongestExportSeconds * kExportRate);
    if (!file.open(output))
        return "cannot write " + output.string() + ": " + file.error();
    SF_VIRTUAL_IO io{.get_filelen = FileLength, .seek = Seek, .read = Read, .write = Write, .tell = Tell};
    SF_INFO info{.samplerate = kExportRate, .channels = kChannels, .format = format};
    SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (sound == nullptr)
        return "cannot write " + output.string() + ": " + (file.error().empty() ? sf_strerror(nullptr) : file.error());
    StreamingWriter writer(sound);
    auto writeFailure = [&] {
        // The file's own reason (a full disk) explains what the encoder saw.
        return "cannot write " + output.string() + ": " + (file.error().empty() ? sf_strerror(sound) : file.error());
    };

    // Step by step, as the clock fires them: each a step lead before its frame, with the mix rendered up
    // to there first, a block at a time. The lead lets a note fade out the sound it cuts, as it does live.
    DrumEngine& engine = run.engine;
    const auto leadFrames = static_cast<std::int64_t>(kExportRate * static_cast<double>(DrumEngine::kRealTimeStepLead) /
                                                      static_cast<double>(platform::TickFrequency()));
    const std::int64_t totalSteps = run.steps;
    const std::int64_t patternFrames = std::llround(static_cast<double>(totalSteps) * run.framesPerStep);
    const std::int64_t kept = run.length.value_or(longestFrames);
    std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * kChannels);
    std::int64_t rendered = 0;
    std::string failure;
    auto renderUpTo = [&](std::int64_t frame) {
        while (rendered < frame && failure.empty()) {
            const auto frames = std::min<std::int64_t>(kBlockFrames, frame - rendered);
            const auto span = std::span(block).first(static_cast<std::size_t>(frames) * kChannels);
            engine.audio->renderOffline(span);
            if (!writer.append(span.data(), std::clamp<std::int64_t>(kept - rendered, 0, frames)))
                failure = writeFailure();
            rendered += frames;
            if (run.cancelled != nullptr && run.cancelled->load())
                failure = kExportCancelled;
            if (run.progressed)
                run.progressed(std::min(1.0, static_cast<double>(rendered) / static_cast<double>(patternFrames + kExportRate)));
        }
    };
    struct Triggers final : SequencerSink {
        DrumEngine& engine;
        std::int64_t base;
        const std::vector<bool>& plays;
        std::string& failure;
        Triggers(DrumEngine& engine, std::int64_t base, const std::vector<bool>& plays, std::string& failure)
            : engine(engine), base(base), plays(plays), failure(failure) {}
        void choke(int track, std::int64_t frame) override
        {
            CutAt(*engine.slots[static_cast<std::size_t>(track - 1)], base + frame);
        }
        void note(int track, std::int64_t frame, float gain, int layer) override
        {
            if (!failure.empty() || !plays[static_cast<std::size_t>(track)])
                return;
            if (const auto failed = SoundOnce(*engine.slots[static_cast<std::size_t>(track - 1)], base + frame, gain,
                                              audio::VoiceLane::Steps, layer))
                failure = TriggerFailureText(track, *failed);
        }
    } triggers(engine, run.base, run.plays, failure);
    // The file begins on the beat, and the run ends with the last pass; the core gives the hits of its
    // last steps still, a roll's and a late nudge's past the pass's end too, until every one is out.
    Sequencer sequencer;
    const std::int64_t first = FirstStepOf(run.play, RunFrom::Top);
    sequencer.start({.origin = 0, .framesPerStep = run.framesPerStep, .first = first, .end = first + totalSteps, .rate = kExportRate},
                    false);
    while (failure.empty()) {
        const std::optional<std::int64_t> frame = sequencer.nextFrame(run.play);
        if (!frame || *frame >= longestFrames)
            break;
        renderUpTo(*frame - leadFrames);
        if (failure.empty())
            sequencer.render(run.play, *frame, *frame + 1, triggers);
    }
    // The pattern's last pass lasts to its end; then the tail rings until every sound has played to its
    // own end, silences inside a sound included, within the hour the whole file may last.
    renderUpTo(std::max(patternFrames, run.length.value_or(0)));
    while (failure.empty() && !engine.audio->offlineVoicesIdle() && rendered < longestFrames)
        renderUpTo(std::min(rendered + kBlockFrames, longestFrames));
    if (failure.empty() && !writer.finish(run.length.value_or(patternFrames)))
        failure = writeFailure();
    const bool closed = sf_close(sound) == 0;
    run.base += rendered;
    run.length = run.length.value_or(writer.written());
    if (failure.empty() && (!closed || !file.error().empty()))
        failure = "cannot write " + output.string() + ": " + (file.error().empty() ? "the encoder could not finish" : file.error());
    return failure;
}

// The file format an export's name asks for, or 0 for none it can write.
int SoundFileFormat(const fs::path& output)
{
    const std::string extension = platform::LowercaseExtension(output);
    if (extension == ".wav")
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (extension == ".flac")
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    return 0;
}

} // namespace

std::string OverwritesItsSource(const Beat& pattern, const fs::path& patternFile, const fs::path& output)
{
    const fs::path destination = platform::FileReplacement::RealTarget(output);
    if (std::error_code error; !patternFile.empty() && fs::equivalent(destination, patternFile, error))
        return "cannot write " + output.string() + ": it is the pattern file being exported";
    for (int track = 1; track <= TrackCount(pattern); ++track) {
        const std::string& file = pattern.tracks[static_cast<std::size_t>(track - 1)].file;
        std::error_code error;
        if (!file.empty() && fs::equivalent(destination, file, error))
            return "cannot write " + output.string() + ": it is track " + std::to_string(track) + "'s sound";
    }
    return {};
}

std::string ExportRefusal(const Beat& pattern, int loops)
{
    if (const char* refusal = RunRefusal(PassSteps(pattern), pattern.tempo))
        return refusal;
    if (loops < 1)
        return "the number of passes must be at least 1";
    if (pattern.resolution < 0 || pattern.resolution >= kResolutionCount)
        return "no resolution is chosen";
    const double framesPerStep = FramesPerStep(kExportRate, kResolutions[pattern.resolution].stepsPerBeat, pattern.tempo);
    const double steps = static_cast<double>(PassSteps(pattern)) * loops;
    if (!(framesPerStep > 0) || std::isinf(framesPerStep))
        return "the tempo gives no steps to export (the tempo times the steps per beat must be above 0)";
    if (steps * framesPerStep > kLongestExportSeconds * kExportRate)
        return "the export would be longer than an hour";
    return {};
}

std::string RenderExportTakes(const Beat& pattern, std::span<const ExportTake> takes, int loops, const ExportControl& control,
                              std::vector<std::unique_ptr<platform::FileReplacement>>& files)
{
    files.clear();
    std::vector<int> formats;
    for (const ExportTake& take : takes) {
        const int format = SoundFileFormat(take.output);
        if (format == 0)
            return "the output must end in .wav, .flac or .mid: " + take.output.string();
        formats.push_back(format);
    }
    if (auto refusal = ExportRefusal(pattern, loops); !refusal.empty())
        return refusal;
    for (const ExportTake& take : takes) {
        if (auto refusal = OverwritesItsSource(pattern, control.patternFile, take.output); !refusal.empty())
            return refusal;
    }
    const double framesPerStep = FramesPerStep(kExportRate, kResolutions[pattern.resolution].stepsPerBeat, pattern.tempo);
    const double steps = static_cast<double>(PassSteps(pattern)) * loops;

    DrumEngine engine;
    std::string reason;
    if (audio::Failed(audio::AudioEngine::Create(engine.audio, reason)))
        return "cannot make the mixer: " + reason;
    if (audio::Failed(engine.audio->createOfflineMasteringVoice(engine.masterVoice, kExportRate, kChannels)))
        return "cannot make the mixer: " + engine.audio->errorText();
    // Kits are found as the pattern's sounds are: beside the pattern file, or where kits are kept.
    std::error_code noFolder;
    KitCache kits(control.patternFile.empty() ? fs::current_path(noFolder) : RealFolderOf(control.patternFile));
    std::array<KitPlay, kMaxTracks> kitPlays{};
    std::vector<std::string> layerFiles;
    for (int track = 1; track <= std::min(TrackCount(pattern), static_cast<int>(engine.slots.size())); ++track) {
        if (!TrackSounds(pattern, track))
            continue; // a track that never plays needs no sound
        const BeatTrack& sound = pattern.tracks[static_cast<std::size_t>(track - 1)];
        if (WaitsForASound(pattern, track))
            continue; // silent, as it is live
        SampleSlot& slot = *engine.slots[static_cast<std::size_t>(track - 1)];
        slot.fileName = SoundNameOf(sound);
        slot.shape = ShapeOf(sound.mix);
        const std::string where = "track " + std::to_string(track) + ": ";
        SoundLoad load;
        if (PlaysKit(sound)) {
            KitTrackSound kit = FindKitTrackSound(sound, slot.shape, kits);
            if (!kit.problem.empty())
                return where + kit.problem;
            for (const LayerSource& layer : kit.layers)
                layerFiles.push_back(layer.path);
            kitPlays[static_cast<std::size_t>(track - 1)] = kit.play;
            load = BeginLayersLoad(slot, std::move(kit.layers), engine.audio.get());
        } else {
            slot.wave = LoadWave(slot.fileName);
            const std::string cannotLoad = where + "cannot load " + (slot.fileName.empty() ? "(no file)" : slot.fileName);
            if (!audio::ChannelsFit(slot.wave->channels))
                return cannotLoad + (slot.wave->problem.empty() ? "" : ": " + slot.wave->problem);
            load = BeginSoundLoad(slot, engine.audio.get());
        }
        RunSoundLoad(load, {.cancelled = control.cancelled});
        if (load.cancelled)
            return kExportCancelled;
        if (!load.unloadable.empty())
            return where + "cannot load " + load.unloadable + (load.problem.empty() ? "" : ": " + load.problem);
        FinishSoundLoad(slot, std::move(load), engine.audio.get());
        if (slot.voice == nullptr)
            return where + "cannot make a voice for " + slot.fileName;
    }
    for (const ExportTake& take : takes) {
        for (const std::string& layer : layerFiles) {
            if (std::error_code error; fs::equivalent(platform::FileReplacement::RealTarget(take.output), layer, error))
                return "cannot write " + take.output.string() + ": it is one of the kit's sounds (" + layer + ")";
        }
    }

    PlaySnapshot play = SnapshotOf(DocumentOf(pattern), {.beatsPerMinute = pattern.tempo,
                                                         .stepsPerBeat = kResolutions[pattern.resolution].stepsPerBeat});
    play.kits = kitPlays;
    const std::vector<TrackMix> mixes = MixesOf(pattern);
    TakeRun run{.engine = engine, .play = play, .steps = static_cast<std::int64_t>(steps), .framesPerStep = framesPerStep,
                .cancelled = control.cancelled};
    std::string failure;
    for (std::size_t index = 0; index < takes.size() && failure.empty(); ++index) {
        const ExportTake& take = takes[index];
        // A track alone hears no other; of the others only those that can cut it, its choke group, play.
        const int group = take.alone >= 1 && take.alone <= TrackCount(pattern) ? mixes[static_cast<std::size_t>(take.alone - 1)].choke : 0;
        run.plays.assign(engine.slots.size() + 1, take.alone == 0);
        for (int track = 1; track <= static_cast<int>(engine.slots.size()); ++track) {
            const bool heard = take.alone == 0 || take.alone == track;
            const bool cuts = group != 0 && track <= TrackCount(pattern) && mixes[static_cast<std::size_t>(track - 1)].choke == group;
            run.plays[static_cast<std::size_t>(track)] = run.plays[static_cast<std::size_t>(track)] || heard || cuts;
            const StereoGains gains = heard ? TrackGains(mixes, track) : StereoGains{0.0f, 0.0f};
            SetOutputGains(*engine.slots[static_cast<std::size_t>(track - 1)], gains.left, gains.right);
        }
        run.progressed = [&](double done) {
            if (control.progressed)
                control.progressed((static_cast<double>(index) + done) / static_cast<double>(takes.size()));
        };
        files.push_back(std::make_unique<platform::FileReplacement>());
        failure = RenderTake(run, take.output, formats[index], *files.back());
    }
    for (auto& slot : engine.slots)
        DropVoice(*slot);
    if (!failure.empty())
        files.clear(); // each replacement removes its temporary file; the old files stay
    return failure;
}

std::string ExportPattern(const Beat& pattern, const fs::path& output, int loops, const ExportControl& control)
{
    const ExportTake take{.output = output};
    std::vector<std::unique_ptr<platform::FileReplacement>> files;
    if (std::string failure = RenderExportTakes(pattern, std::span(&take, 1), loops, control, files); !failure.empty())
        return failure;
    if (!files[0]->commit())
        return "cannot write " + output.string() + ": " + files[0]->error();
    if (control.progressed)
        control.progressed(1.0);
    return {};
}
