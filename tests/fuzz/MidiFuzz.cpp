// libFuzzer target: any bytes, opened as a MIDI file. The file read and the bytes parsed come to the
// same end, and a beat imported from it is one the program can hold and save.
#include "FuzzInput.h"

#include "sequencer/MidiFileImport.h"
#include "sequencer/PatternFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Tells whether an imported beat keeps to the program's limits. Every pattern needs exactly one
// row for each of the beat's tracks, and the song at least one row.
bool WithinLimits(const Beat& beat)
{
    if (TrackCount(beat) < 1 || TrackCount(beat) > kMaxTracks || PatternCount(beat) < 1 || PatternCount(beat) > kMaxPatterns ||
        beat.song.empty() || beat.song.size() > static_cast<std::size_t>(kMaxSongRows) || beat.tempo < 1)
        return false;
    for (const PatternCells& cells : beat.patterns) {
        if (cells.length < 1 || cells.length > kStepsPerRow || cells.tracks.size() != beat.tracks.size())
            return false;
        for (const TrackSteps& row : cells.tracks) {
            // Every entry is checked whether or not its step is hit, so the values of silent steps
            // must be in range too.
            for (const StepValues& values : row.values) {
                if (values.velocity < 1 || values.velocity > kMaxVelocity || values.nudge < -kMaxNudge ||
                    values.nudge > kMaxNudge || values.ratchet < 1 || values.ratchet > kMaxRatchet)
                    return false;
            }
        }
    }
    // Song rows count patterns from 0: with three patterns, 2 is the last valid index.
    return std::all_of(beat.song.begin(), beat.song.end(), [&](const SongEntry& row) {
        return row.pattern >= 0 && row.pattern < PatternCount(beat) && row.repeats >= 1 && row.repeats <= kMaxRepeats;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile input;
    input.Write(data, size);

    const auto parsed = ParseMidiFile({data, size});
    // The whole results are compared, so a refusal must also be the same from the file as from
    // memory.
    if (ReadMidiFile(input.path) != parsed)
        __builtin_trap();
    const auto* events = std::get_if<MidiFileEvents>(&parsed);
    // Refusing the bytes is a valid outcome, as is an import that yields no beat below; neither
    // traps.
    if (events == nullptr)
        return 0;
    const auto imported = ImportMidi(*events);
    const auto* import = std::get_if<MidiImport>(&imported);
    if (import == nullptr)
        return 0;
    // The limits are checked first, so WritePattern is only given a beat that passed them. It
    // returns its complaint as text, and empty means saved.
    if (!WithinLimits(import->beat) || !WritePattern(import->beat, input.Beside("saved.tamboro"), input.folder).empty())
        __builtin_trap();
    return 0;
}
