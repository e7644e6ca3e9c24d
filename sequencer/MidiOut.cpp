#include "MidiOut.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kClocksPerBeat = 24;
constexpr int kClocksPerSixteenth = 6; // Song Position Pointer counts sixteenths

} // namespace

void MidiSender::send(std::int64_t frame, std::initializer_list<std::uint8_t> bytes)
{
    if (engine_.audio)
        engine_.audio->sendMidi(frame, bytes.begin(), static_cast<int>(bytes.size()));
}

void MidiSender::note(int track, std::int64_t frame, bool accented, double framesPerStep)
{
    if (track < 1 || track > kTrackCount || !(framesPerStep > 0))
        return;
    const auto note = static_cast<std::uint8_t>(engine_.midiNotes[static_cast<std::size_t>(track - 1)].load() & 0x7F);
    send(frame, {static_cast<std::uint8_t>(0x90 | kMidiDrumChannel), note, accented ? kMidiAccentVelocity : kMidiVelocity});
    send(frame + std::llround(framesPerStep / 2), {static_cast<std::uint8_t>(0x80 | kMidiDrumChannel), note, 0});
}

// Only where a step holds a whole number of ticks (every resolution does) and the tempo gives steps at all.
void MidiSender::sendTicksOfStep(const StepGrid& grid, std::int64_t index, double framesPerStep)
{
    const std::int32_t stepsPerBeat = engine_.stepsPerBeat.load();
    if (!(framesPerStep > 0) || stepsPerBeat <= 0 || kClocksPerBeat % stepsPerBeat != 0)
        return;
    const int clocksPerStep = kClocksPerBeat / stepsPerBeat;
    const std::int64_t stepFrame = grid.origin + std::llround(static_cast<double>(index) * framesPerStep);
    const std::int64_t placeable = engine_.audio ? engine_.audio->firstPlaceableFrame() : 0;
    if (!receiverRunning_) {
        // The pattern step this one plays: the window's Start plays step 1 first.
        const std::int64_t patternTicks = (index + 1) * clocksPerStep;
        if (patternTicks % kClocksPerSixteenth != 0 || stepFrame < placeable)
            return;
        const std::int64_t position = patternTicks / kClocksPerSixteenth;
        send(stepFrame, {0xF2, static_cast<std::uint8_t>(position & 0x7F), static_cast<std::uint8_t>(position >> 7 & 0x7F)});
        send(stepFrame, {0xFB});
        receiverRunning_ = true;
    }
    for (int clock = 0; clock < clocksPerStep; ++clock) {
        const std::int64_t tick = index * clocksPerStep + clock;
        const std::int64_t frame = grid.origin + std::llround(static_cast<double>(tick) / clocksPerStep * framesPerStep);
        // Gone by in a stall, or on a frame a tick already took (a tempo past what a clock can carry).
        if (frame < placeable || (lastTickFrame_ && frame <= *lastTickFrame_))
            continue;
        lastTickFrame_ = frame;
        send(frame, {0xF8});
    }
}

void MidiSender::start(const StepGrid& grid, double framesPerStep)
{
    clockStarted_ = engine_.midiClock.load();
    receiverRunning_ = false;
    lastTickFrame_.reset();
    if (clockStarted_)
        sendTicksOfStep(grid, 0, framesPerStep);
}

void MidiSender::clock(const StepGrid& grid, std::int64_t index, double framesPerStep)
{
    if (!clockStarted_)
        return; // switched on mid-run: the clock begins with the next run
    if (engine_.midiClock.load())
        sendTicksOfStep(grid, index + 1, framesPerStep);
    else
        stop(); // switched off: a receiver must not be left running without ticks
}

void MidiSender::stop()
{
    if (clockStarted_ && receiverRunning_ && engine_.audio)
        send(std::max(engine_.audio->firstPlaceableFrame(), lastTickFrame_.value_or(0)), {0xFC});
    clockStarted_ = false;
    receiverRunning_ = false;
}

void SendTransportMidi(DrumEngine& engine, bool start)
{
    if (!engine.audio)
        return;
    const std::int64_t frame = engine.audio->firstPlaceableFrame();
    static constexpr std::uint8_t kStart[] = {0xF2, 0x00, 0x00, 0xFA};
    static constexpr std::uint8_t kStop[] = {0xFC};
    if (start) {
        engine.audio->sendMidi(frame, kStart, 3, audio::MidiLane::Others);
        engine.audio->sendMidi(frame, kStart + 3, 1, audio::MidiLane::Others);
    } else {
        engine.audio->sendMidi(frame, kStop, 1, audio::MidiLane::Others);
    }
}
