#pragma once

#include "BeatDocument.h"
#include "SequencerCore.h"

#include <cstdint>
#include <optional>

// What plays, made from the document.

// What the document does not say: the own tempo, the resolution and the shown pattern's length a run
// plays, as they were when it started (and, while another program's clock leads, as they change while
// stopped): the boxes are locked while it plays.
struct PlayView {
    std::int32_t beatsPerMinute = kDefaultTempo;
    std::int32_t stepsPerBeat = kResolutions[kDefaultResolution].stepsPerBeat;
    std::optional<std::int32_t> length; // pattern `lengthOf`'s, as the run took it; none: the document's
    int lengthOf = 0;
};

// The view a run of `document` takes: its tempo, resolution and the shown pattern's length as Start
// reads them.
PlayView StartViewOf(const BeatDocument& document);

// Why a run of `steps` a pass at `beatsPerMinute` cannot start (a length or a tempo of 0), in the
// words Start and an export say it; none when it can.
const char* RunRefusal(std::int64_t steps, std::int32_t beatsPerMinute);

// Everything a run plays: every pattern, the chosen one, the song (each row held to the patterns there
// are and to its repeats' range), the feel, the chokes and the MIDI notes.
PlaySnapshot SnapshotOf(const BeatDocument& document, const PlayView& view);
