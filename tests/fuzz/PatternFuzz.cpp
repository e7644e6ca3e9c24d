// libFuzzer target: any bytes, opened as a pattern file. What the reader accepts must be a beat the
// program can hold and save: within its limits, written without complaint, and read back to the same
// file.
#include "FuzzInput.h"

#include "sequencer/PatternFile.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WithinLimits(const Beat& beat)
{
    if (TrackCount(beat) < 1 || TrackCount(beat) > kMaxTracks || PatternCount(beat) < 1 || PatternCount(beat) > kMaxPatterns)
        return false;
    if (beat.humanize.timingMs < 0 || beat.humanize.timingMs > kMaxHumanizeMs || beat.humanize.velocityPercent < 0 ||
        beat.humanize.velocityPercent > kMaxHumanizeVelocity)
        return false;
    for (const BeatTrack& track : beat.tracks) {
        if (track.mix.choke < 0 || track.mix.choke > kMaxChokeGroup || track.midiNote < 0 || track.midiNote > kMaxMidiNote)
            return false;
    }
    for (const PatternCells& cells : beat.patterns) {
        if (cells.tracks.size() != beat.tracks.size())
            return false;
        for (const TrackSteps& row : cells.tracks) {
            if (row.length < 0 || row.length > kStepsPerRow)
                return false;
        }
    }
    for (const SongEntry& row : beat.song) {
        if (row.pattern < 0 || row.pattern >= PatternCount(beat))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile input;
    input.Write(data, size);

    const auto read = ReadPattern(input.path);
    const Beat* beat = std::get_if<Beat>(&read);
    if (beat == nullptr)
        return 0;
    if (!WithinLimits(*beat))
        __builtin_trap();

    // Saved, the beat reads back to a beat that saves to the very same bytes.
    const std::string saved = input.Beside("saved.tamboro");
    if (!WritePattern(*beat, saved, input.folder).empty())
        __builtin_trap();
    const auto again = ReadPattern(saved);
    if (!std::holds_alternative<Beat>(again))
        __builtin_trap();
    const std::string resaved = input.Beside("resaved.tamboro");
    if (!WritePattern(std::get<Beat>(again), resaved, input.folder).empty() || Contents(saved) != Contents(resaved))
        __builtin_trap();
    return 0;
}
