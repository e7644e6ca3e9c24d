/*
 * Sends a transport start or stop to the engine's audio output, and does nothing while there is
 * none. Both messages of a start use one frame, asked for once, with the song position sent ahead
 * of the start it applies to.
 */
#include "MidiOut.h"

#include "audio/MidiMessage.h"

void SendTransportMidi(DrumEngine& engine, bool start)
{
    if (!engine.audio)
        return;
    const std::int64_t frame = engine.audio->firstPlaceableFrame();
    static constexpr std::uint8_t kStart[] = {audio::midi::kSongPosition, 0x00, 0x00, audio::midi::kStart};
    static constexpr std::uint8_t kStop[] = {audio::midi::kStop};
    if (start) {
        engine.audio->sendMidi(frame, kStart, 3, audio::MidiLane::Others);
        engine.audio->sendMidi(frame, kStart + 3, 1, audio::MidiLane::Others);
    } else {
        engine.audio->sendMidi(frame, kStop, 1, audio::MidiLane::Others);
    }
}
