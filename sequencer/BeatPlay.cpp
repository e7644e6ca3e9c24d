/*
 * Turns the edited document into the plain snapshot that a run plays. StartViewOf first takes the
 * tempo, resolution and shown length from the document, and SnapshotOf then combines that view
 * with the patterns, song and track settings, converting each pattern through PlayOf. Indexes and
 * counts from the beat are held to the snapshot's fixed array sizes on the way. Both results are
 * values, so later edits to the document do not reach them.
 */
#include "BeatPlay.h"

#include "Mixing.h"

#include <algorithm>

namespace {

PatternPlay PlayOf(const PatternCells& cells)
{
    PatternPlay play{.length = cells.length};
    const int tracks = std::min(static_cast<int>(cells.tracks.size()), kMaxTracks);
    for (int track = 1; track <= tracks; ++track) {
        const TrackSteps& row = cells.tracks[static_cast<std::size_t>(track - 1)];
        for (int step = 0; step < kStepsPerRow; ++step) {
            if (row.steps[static_cast<std::size_t>(step)])
                CheckCell(play.cells, track, step);
        }
        play.values[static_cast<std::size_t>(track - 1)] = row.values;
        // A length outside the range, such as the 0 of a track that follows its pattern, leaves
        // the snapshot's default entry in place.
        if (row.length >= 1 && row.length <= kStepsPerRow)
            play.trackLengths[static_cast<std::size_t>(track - 1)] = static_cast<std::uint8_t>(row.length);
    }
    for (int step = 0; step < kStepsPerRow; ++step) {
        if (cells.accent[static_cast<std::size_t>(step)])
            play.accents |= static_cast<std::uint16_t>(1u << step);
    }
    return play;
}

} // namespace

PlayView StartViewOf(const BeatDocument& document)
{
    // Read from the typed text, not from the beat's numbers: for "1234567890" the beat holds all
    // ten digits, while a run takes 123456789.
    PlayView view{.beatsPerMinute = ReadNumber(document.tempo), .length = ReadNumber(document.length), .lengthOf = document.shown};
    if (document.beat.resolution >= 0 && document.beat.resolution < kResolutionCount)
        view.stepsPerBeat = kResolutions[document.beat.resolution].stepsPerBeat;
    return view;
}

const char* RunRefusal(std::int64_t steps, std::int32_t beatsPerMinute)
{
    // Tested first, so when both are 0 the length is the reason given.
    if (steps == 0)
        return kZeroLengthRefusal;
    if (beatsPerMinute == 0)
        return kZeroTempoRefusal;
    return nullptr;
}

// The beat needs at least one track and one pattern, since the clamps below use count - 1 as their
// upper bound and the last loop reads a track for each one counted.
PlaySnapshot SnapshotOf(const BeatDocument& document, const PlayView& view)
{
    const Beat& beat = document.beat;
    PlaySnapshot play;
    play.tracks = std::clamp(TrackCount(beat), 1, kMaxTracks);
    const int count = std::min(PatternCount(beat), kMaxPatterns);
    for (int index = 0; index < count; ++index)
        play.patterns[static_cast<std::size_t>(index)] = PlayOf(beat.patterns[static_cast<std::size_t>(index)]);
    // Must come before the chosen pattern is copied out below, or play.length would miss the
    // length the run took when the chosen pattern is also lengthOf.
    if (view.length && view.lengthOf >= 0 && view.lengthOf < count)
        play.patterns[static_cast<std::size_t>(view.lengthOf)].length = *view.length;
    play.chosen = std::clamp(document.chosen, 0, count - 1);
    const PatternPlay& chosen = play.patterns[static_cast<std::size_t>(play.chosen)];
    play.cells = chosen.cells;
    play.length = chosen.length;
    play.accents = chosen.accents;
    play.songRows = static_cast<std::int32_t>(std::min<std::size_t>(beat.song.size(), kMaxSongRows));
    for (std::int32_t row = 0; row < play.songRows; ++row) {
        const SongEntry& entry = beat.song[static_cast<std::size_t>(row)];
        // With four patterns, a row naming pattern 9 plays index 3, and a repeat count of 0
        // becomes 1. Clamping comes before the narrowing casts, which could otherwise wrap a large
        // value into a wrong one.
        play.song[static_cast<std::size_t>(row)] = {.pattern = static_cast<std::uint8_t>(std::clamp(entry.pattern, 0, count - 1)),
                                                    .repeats = static_cast<std::uint8_t>(std::clamp(entry.repeats, 1, kMaxRepeats))};
    }
    play.playSong = document.playSong;
    play.stepsPerBeat = view.stepsPerBeat;
    play.beatsPerMinute = view.beatsPerMinute;
    play.swing = beat.feel.swing;
    play.accentGain = GainOfDb(beat.feel.accentDb);
    play.seed = beat.seed;
    play.humanizeMs = std::clamp(beat.humanize.timingMs, 0, kMaxHumanizeMs);
    play.humanizeVelocity = std::clamp(beat.humanize.velocityPercent, 0, kMaxHumanizeVelocity);
    for (std::size_t track = 0; track < static_cast<std::size_t>(play.tracks); ++track) {
        play.midiNotes[track] = beat.tracks[track].midiNote;
        play.chokeGroups[track] = static_cast<std::uint8_t>(std::clamp(beat.tracks[track].mix.choke, 0, kMaxChokeGroup));
    }
    play.midiClock = beat.midiClock;
    return play;
}
