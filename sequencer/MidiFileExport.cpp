#include "MidiFileExport.h"

#include "BeatPlay.h"
#include "MidiFileWriter.h"
#include "SequencerCore.h"
#include "StepClock.h"

#include "audio/MidiMessage.h"

#include "platform/FileNames.h"
#include "platform/FileReplacement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <vector>

namespace fs = std::filesystem;
namespace midi = audio::midi;

namespace {

// Frames are turned into ticks a run of frames at a time, so that a cancel is seen within a moment.
constexpr std::int64_t kRunFrames = kExportRate;
// The notes of an hour at any tempo the export takes fit well within it; more is a beat no one meant.
constexpr std::size_t kLargestMidiFile = std::size_t{256} << 20;

// The tick nearest `frame`: frame × division × tempo / (60 × rate), reduced so that it stays exact.
class TickScale {
public:
    explicit TickScale(std::int32_t beatsPerMinute)
    {
        constexpr std::int64_t kPerMinute = std::int64_t{60} * kExportRate;
        constexpr std::int64_t kCommon = std::gcd(std::int64_t{kMidiFileDivision}, kPerMinute);
        numerator_ = kMidiFileDivision / kCommon * beatsPerMinute;
        denominator_ = kPerMinute / kCommon;
    }
    std::int64_t tickOf(std::int64_t frame) const { return (frame * numerator_ + denominator_ / 2) / denominator_; }

private:
    std::int64_t numerator_ = 0;
    std::int64_t denominator_ = 1;
};

// A bar of `steps` steps at `stepsPerBeat` steps a quarter: that many quarters where they come out
// whole (16 at 1/16 is 4/4), else that many steps over a step's note value (7 at 1/16 is 7/16). A
// signature holds no more than 255 in its numerator.
struct TimeSignature {
    int numerator = 4;
    int denominator = 4;
    bool operator==(const TimeSignature&) const = default;
};

TimeSignature TimeSignatureOf(std::int64_t steps, int stepsPerBeat)
{
    const bool wholeQuarters = steps % stepsPerBeat == 0;
    const std::int64_t numerator = wholeQuarters ? steps / stepsPerBeat : steps;
    return {.numerator = static_cast<int>(std::clamp<std::int64_t>(numerator, 1, 0xFF)),
            .denominator = wholeQuarters ? 4 : 4 * stepsPerBeat};
}

// Where the bars change: a time signature at the first step, and in a song at each row whose pattern's
// length differs from the row's before, over every pass. Rows of no steps take no time and say nothing.
struct BarChange {
    std::int64_t step = 0;
    TimeSignature signature;
};

std::vector<BarChange> BarChangesOf(const PlaySnapshot& play, int loops)
{
    auto stepsOf = [&](int pattern) { return std::abs(static_cast<std::int64_t>(PatternOf(play, pattern).length)); };
    if (!PlaysSong(play))
        return {{.step = 0, .signature = TimeSignatureOf(stepsOf(play.chosen), play.stepsPerBeat)}};
    std::vector<BarChange> changes;
    std::int64_t step = 0;
    for (int pass = 0; pass < loops; ++pass) {
        for (int row = 0; row < std::min(play.songRows, kMaxSongRows); ++row) {
            const SongRow& song = play.song[static_cast<std::size_t>(row)];
            const std::int64_t length = stepsOf(song.pattern);
            if (length == 0)
                continue;
            const TimeSignature signature = TimeSignatureOf(length, play.stepsPerBeat);
            if (changes.empty() || !(changes.back().signature == signature))
                changes.push_back({.step = step, .signature = signature});
            step += length * song.repeats;
        }
    }
    return changes;
}

// The track's name as a MIDI track's: its own, else its sound's, else its number.
std::string MidiTrackName(const Beat& beat, int track)
{
    const std::string name = TrackName(beat, track);
    return name.empty() ? "Track " + std::to_string(track) : name;
}

// Collects what the sequencer sends on midi_out into a chunk per Tamboro track. The core calls `note`
// for a hit and then sends its note-on on the same frame, so a note-on belongs to the track of the hit
// before it; a note-off to the track whose note it ends.
struct MidiTracks final : SequencerSink {
    explicit MidiTracks(std::int32_t beatsPerMinute) : scale(beatsPerMinute) {}

    void note(int track, std::int64_t, float, int) override { hitTrack = track; }

    void midi(std::int64_t frame, const std::uint8_t* bytes, int size) override
    {
        if (size != 3 || !failure.empty())
            return; // only notes go into the file
        const std::uint8_t status = bytes[0] & 0xF0;
        const std::uint8_t number = bytes[1] & midi::kDataMask;
        int track = 0;
        if (status == midi::kNoteOn) {
            track = hitTrack;
            holder[number] = track;
        } else if (status == midi::kNoteOff) {
            track = holder[number];
            holder[number] = 0;
        }
        if (track < 1 || track > kMaxTracks)
            return;
        MidiTrackChunk& chunk = chunks[static_cast<std::size_t>(track - 1)];
        const std::size_t before = chunk.bytes.size();
        if (!AddMidiEvent(chunk, scale.tickOf(frame), std::span(bytes, 3)))
            failure = "the beat is too long for a MIDI file at its tempo: two of its events lie further apart than a MIDI file can say";
        sounded[static_cast<std::size_t>(track - 1)] = true;
        written += chunk.bytes.size() - before;
        if (written > kLargestMidiFile)
            failure = "the MIDI file would be larger than " + std::to_string(kLargestMidiFile >> 20) + " MiB";
    }

    TickScale scale;
    std::array<MidiTrackChunk, kMaxTracks> chunks{};
    std::array<bool, kMaxTracks> sounded{};
    std::array<int, 128> holder{}; // the track whose note each note number holds; 0 for none
    int hitTrack = 0;
    std::size_t written = 0;
    std::string failure;
};

} // namespace

bool IsMidiFileName(const fs::path& output)
{
    return platform::LowercaseExtension(output) == ".mid";
}

std::string ExportMidiFile(const Beat& beat, const fs::path& output, int loops, const ExportControl& control)
{
    if (!IsMidiFileName(output))
        return "the output must end in .mid: " + output.string();
    if (auto refusal = ExportRefusal(beat, loops); !refusal.empty())
        return refusal;
    if (beat.tempo < kSlowestMidiFileTempo || beat.tempo > kFastestMidiFileTempo)
        return "a MIDI file holds tempos from " + std::to_string(kSlowestMidiFileTempo) + " to " +
               std::to_string(kFastestMidiFileTempo) + " beats per minute, not " + std::to_string(beat.tempo);
    if (auto refusal = OverwritesItsSource(beat, control.patternFile, output); !refusal.empty())
        return refusal;

    const int stepsPerBeat = kResolutions[beat.resolution].stepsPerBeat;
    const double framesPerStep = FramesPerStep(kExportRate, stepsPerBeat, beat.tempo);
    PlaySnapshot play = SnapshotOf(DocumentOf(beat), {.beatsPerMinute = beat.tempo, .stepsPerBeat = stepsPerBeat});
    play.midiClock = false; // a file holds the notes; its tempo says the rest
    const std::int64_t totalSteps = PassSteps(play) * loops;
    const std::int64_t lastFrame = std::llround(static_cast<double>(totalSteps) * framesPerStep);

    // The same run as the audio export's, from the top, with midi_out's notes collected instead of sounds.
    MidiTracks tracks(beat.tempo);
    Sequencer sequencer;
    sequencer.setMidiOut(true);
    const std::int64_t first = FirstStepOf(play, RunFrom::Top);
    sequencer.start({.origin = 0, .framesPerStep = framesPerStep, .first = first, .end = first + totalSteps, .rate = kExportRate},
                    false);
    while (const std::optional<std::int64_t> next = sequencer.nextFrame(play)) {
        sequencer.render(play, *next, *next + kRunFrames, tracks);
        if (!tracks.failure.empty())
            return tracks.failure;
        if (control.cancelled != nullptr && control.cancelled->load())
            return kExportCancelled;
        if (control.progressed)
            control.progressed(std::min(1.0, static_cast<double>(*next) / static_cast<double>(std::max<std::int64_t>(lastFrame, 1))));
    }

    const std::int64_t lastTick = tracks.scale.tickOf(lastFrame);
    std::vector<MidiTrackChunk> chunks(1);
    MidiTrackChunk& tempo = chunks.front();
    bool made = true;
    for (const BarChange& change : BarChangesOf(play, loops)) {
        const std::int64_t frame = std::llround(static_cast<double>(change.step) * framesPerStep);
        made = made && AddTimeSignature(tempo, tracks.scale.tickOf(frame), change.signature.numerator, change.signature.denominator);
        if (change.step == 0)
            made = made && AddTempo(tempo, 0, std::llround(60'000'000.0 / beat.tempo));
    }
    made = made && AddEndOfTrack(tempo, std::max(tempo.lastTick, lastTick));
    for (int track = 1; track <= TracksOf(play); ++track) {
        if (!tracks.sounded[static_cast<std::size_t>(track - 1)])
            continue;
        // The name goes first, on tick 0, before the notes already in the chunk.
        MidiTrackChunk& chunk = chunks.emplace_back();
        MidiTrackChunk& notes = tracks.chunks[static_cast<std::size_t>(track - 1)];
        made = made && AddTrackName(chunk, 0, MidiTrackName(beat, track));
        chunk.bytes.insert(chunk.bytes.end(), notes.bytes.begin(), notes.bytes.end());
        chunk.lastTick = notes.lastTick;
        notes = {};
        made = made && AddEndOfTrack(chunk, std::max(chunk.lastTick, lastTick));
    }
    if (!made)
        return "the beat is too long for a MIDI file at its tempo: two of its events lie further apart than a MIDI file can say";

    platform::FileReplacement file;
    if (!file.open(output))
        return "cannot write " + output.string() + ": " + file.error();
    if (!WriteMidiFile(file, kMidiFileDivision, chunks) || !file.commit())
        return "cannot write " + output.string() + ": " + (file.error().empty() ? "the MIDI file is too large" : file.error());
    if (control.progressed)
        control.progressed(1.0);
    return {};
}
