#include "SyncFollower.h"

#include "StepClock.h"

#include "audio/MidiMessage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

namespace midi = audio::midi;

// The transport's bars and beats may be rounded to the master's ticks; a drift of more frames than
// this from where the grid runs is the master moving the beat (a new tempo, a jump), not rounding.
constexpr double kDriftFrames = 48;

// A clock's ticks are on whole frames, and its tick is measured over a beat: a tick this close to
// the measured grid is on it.
constexpr double kTickOnGridFrames = 8;

// What a transport can tell is any number. The grid follows tempos within these (a beat in 17 hours;
// a beat shorter than a frame at any rate, where the steps sound one a frame anyway), and beats and
// frames within these, where a double still counts every step and frame exactly. Beats or a tempo that
// mean nothing are not the master's: the transport is then followed as without one.
constexpr double kMinFollowedTempo = 1e-3;
constexpr double kMaxFollowedTempo = 1e8;
constexpr double kMaxBeats = 0x1p40;
constexpr std::int64_t kMaxTransportFrame = std::int64_t{1} << 52;

audio::TransportPosition Followable(audio::TransportPosition position)
{
    position.transportFrame = std::clamp(position.transportFrame, -kMaxTransportFrame, kMaxTransportFrame);
    position.hasBeats = position.hasBeats && std::isfinite(position.beats) && std::abs(position.beats) <= kMaxBeats &&
                        std::isfinite(position.beatsPerMinute) && position.beatsPerMinute > 0;
    if (position.hasBeats)
        position.beatsPerMinute = std::clamp(position.beatsPerMinute, kMinFollowedTempo, kMaxFollowedTempo);
    else
        position.beats = position.beatsPerMinute = 0;
    return position;
}

} // namespace

SyncFollower::SyncFollower(DrumEngine& engine, SyncSource source, FollowActions actions)
    : engine_(engine), source_(source), actions_(std::move(actions))
{
}

void SyncFollower::take(const audio::IncomingEvent& event)
{
    const PlayState::Hold held = engine_.play.read(PlayState::Reader::Follower);
    play_ = &*held;
    if (event.kind == audio::IncomingEvent::Kind::Midi)
        takeMidi(event);
    else if (source_ == SyncSource::Jack)
        takeTransport(event);
    play_ = nullptr;
}

void SyncFollower::sourceLost()
{
    clockRunning_ = false;
    rolling_ = false;
    ticksHeld_ = 0;
    gridCheck_.reset();
}

void SyncFollower::takeMidi(const audio::IncomingEvent& event)
{
    const std::uint8_t status = event.bytes[0];
    const std::int64_t reply = event.frame + event.cycleFrames;
    // A note-on on any channel plays the tracks it is the note of; velocity 0 is a note-off.
    if (midi::IsNoteOn(status) && event.size == 3 && event.bytes[2] > 0) {
        const std::array<bool, kMaxTracks> tracks = TracksOfNote(*play_, event.bytes[1]);
        for (int track = 1; track <= TracksOf(*play_); ++track) {
            if (tracks[static_cast<std::size_t>(track - 1)])
                actions_.playNote(track, reply, event.bytes[2]);
        }
        return;
    }
    if (source_ != SyncSource::Midi)
        return;
    switch (status) {
    case midi::kClock:
        takeClockTick(event);
        break;
    case midi::kStart:
        ticks_ = 0;
        [[fallthrough]];
    case midi::kContinue:
        if (!std::exchange(clockRunning_, true))
            actions_.started();
        break;
    case midi::kStop:
        if (std::exchange(clockRunning_, false))
            actions_.stopped();
        break;
    case midi::kSongPosition:
        // Taken up by the next Continue.
        if (event.size == 3 && !clockRunning_)
            ticks_ = TickOfSongPosition(event.bytes[1], event.bytes[2]);
        break;
    default:
        break;
    }
}

void SyncFollower::takeClockTick(const audio::IncomingEvent& event)
{
    const std::int64_t frame = event.frame;
    // A clock that paused for a second starts its measure afresh.
    if (ticksHeld_ > 0 && (frame - newestTick() > GridRate(engine_) || frame < newestTick())) {
        ticksHeld_ = 0;
        gridCheck_.reset();
    }
    // After a cycle the server ran out of step, a tick may be lost (sent in a cycle the server ran
    // without the output), late (its sender missed the cycle too and sent it with the next), or on a
    // misnumbered frame (the output's first cycle after the gap). Counting on past a lost one would put
    // every later step a tick late; so the first tick back on the clock's grid, as measured before,
    // tells how many ticks went since the last one before the disturbance. Their steps are lost, as
    // the output's own are in such a cycle.
    if (event.disturbedCycles != disturbedCyclesAtLastTick_ && !gridCheck_) {
        if (const std::optional<double> period = measuredFramesPerTick())
            gridCheck_ = GridCheck{.lastFrame = newestTick(), .framesPerTick = *period};
    }
    if (gridCheck_)
        countLostTicks(frame);
    disturbedCyclesAtLastTick_ = event.disturbedCycles;
    holdTick(frame);
    const std::optional<double> period = measuredFramesPerTick();
    if (period)
        followTempo(60.0 * GridRate(engine_) / (kClocksPerBeat * *period));
    if (!clockRunning_)
        return;
    // Ticks closer than a step a frame: the first step on a frame sounds, the rest are passed over.
    const std::int64_t at = frame + event.cycleFrames;
    if (const std::optional<std::int64_t> step = StepOfTick(*play_, ticks_); step && lastClockStep_ != at) {
        actions_.fireStep(*step, at, period.value_or(0) * *ClocksPerStep(*play_));
        lastClockStep_ = at;
    }
    ++ticks_;
}

void SyncFollower::countLostTicks(std::int64_t frame)
{
    GridCheck& check = *gridCheck_;
    ++check.ticksSince;
    const double onGrid = static_cast<double>(frame - check.lastFrame) / check.framesPerTick;
    const std::int64_t gridTicks = std::llround(onGrid);
    if (std::abs(onGrid - static_cast<double>(gridTicks)) * check.framesPerTick > kTickOnGridFrames) {
        // Off the grid for a whole beat: the clock itself moved, and the count goes on as it is.
        if (check.ticksSince >= kClocksPerBeat)
            gridCheck_.reset();
        return;
    }
    for (std::int64_t lost = check.ticksSince; lost < gridTicks; ++lost) {
        holdTick(check.lastFrame + std::llround(static_cast<double>(lost) * check.framesPerTick));
        ticks_ += clockRunning_ ? 1 : 0;
    }
    gridCheck_.reset();
}

void SyncFollower::holdTick(std::int64_t frame)
{
    tickFrames_[nextTickSlot_] = frame;
    nextTickSlot_ = (nextTickSlot_ + 1) % kTicksMeasured;
    ticksHeld_ = std::min(ticksHeld_ + 1, kTicksMeasured);
}

std::int64_t SyncFollower::newestTick() const
{
    return tickFrames_[(nextTickSlot_ + kTicksMeasured - 1) % kTicksMeasured];
}

std::optional<double> SyncFollower::measuredFramesPerTick() const
{
    if (ticksHeld_ < 2)
        return std::nullopt;
    const std::size_t oldest = (nextTickSlot_ + kTicksMeasured - ticksHeld_) % kTicksMeasured;
    const double framesPerTick = static_cast<double>(newestTick() - tickFrames_[oldest]) / static_cast<double>(ticksHeld_ - 1);
    if (!(framesPerTick > 0))
        return std::nullopt;
    return framesPerTick;
}

void SyncFollower::followTempo(double beatsPerMinute)
{
    const long tenths = std::lround(beatsPerMinute * 10);
    if (tempoShown_ == tenths)
        return;
    tempoShown_ = tenths;
    if (actions_.tempoFollowed)
        actions_.tempoFollowed(beatsPerMinute);
}

double SyncFollower::framesPerBeat() const
{
    return 60.0 * GridRate(engine_) / anchor_.beatsPerMinute;
}

BeatMap SyncFollower::beatMap() const
{
    return {.frame = offset_ + anchor_.transportFrame, .beats = anchor_.beats, .framesPerBeat = framesPerBeat()};
}

void SyncFollower::fireStepsBefore(std::int64_t end)
{
    while (const std::optional<PlacedStep> step = grid_.takeStepBefore(*play_, beatMap(), end))
        actions_.fireStep(step->index, step->frame, step->framesPerStep);
}

void SyncFollower::takeTransport(const audio::IncomingEvent& event)
{
    using Motion = audio::TransportPosition::Motion;
    const audio::TransportPosition position = Followable(event.transport);
    if (position.motion == Motion::Stopped) {
        if (std::exchange(rolling_, false))
            actions_.stopped();
        return;
    }
    const std::int32_t stepsPerBeat = play_->stepsPerBeat;
    if (stepsPerBeat <= 0 || (!position.hasBeats && !(play_->beatsPerMinute > 0)))
        return;
    const double ownTempo = std::clamp<double>(play_->beatsPerMinute, kMinFollowedTempo, kMaxFollowedTempo);
    if (position.hasBeats)
        followTempo(position.beatsPerMinute);
    // A starting transport rolls from the next cycle on, where it now stands.
    const bool starting = position.motion == Motion::Starting;
    const std::int64_t offset = (starting ? event.frame + event.cycleFrames : event.frame) - position.transportFrame;
    const Anchor told{.transportFrame = position.transportFrame,
                      .beats = position.hasBeats ? position.beats : 0,
                      .beatsPerMinute = position.hasBeats ? position.beatsPerMinute : ownTempo};
    const std::int64_t firstPlaceable = event.frame + event.cycleFrames;
    if (!rolling_ || (starting && !rolled_)) {
        // A transport still starting a cycle later (another client was not ready) rolls later still.
        anchor_ = told;
        offset_ = offset;
        pendingOffset_.reset();
        beatsDisagreed_ = false;
        grid_.roll(*play_, beatMap(), std::max(offset + position.transportFrame, firstPlaceable));
        rolled_ = !starting;
        if (!std::exchange(rolling_, true))
            actions_.started();
    } else {
        rolled_ = true;
        // Where the transport stands against the output's frames changes with a jump or a late cycle;
        // JACK tells a client it runs late the next cycle's position, and the right one again in the
        // cycle after, so a change is believed once the next cycle agrees with it. A transport that
        // starts again while it rolls (JACK does so when a client comes or goes) stands still this
        // cycle: that is believed at once.
        bool jumped = false;
        bool repinned = false;
        bool beatsWentOn = false;
        if (offset == offset_) {
            pendingOffset_.reset();
        } else if (starting || pendingOffset_ == offset) {
            // Without a master the grid stays on the output's frames; with one it goes with the beats.
            if (!position.hasBeats)
                anchor_.transportFrame -= offset - offset_;
            offset_ = offset;
            pendingOffset_.reset();
            jumped = true;
        } else {
            pendingOffset_ = offset;
        }
        // The master's beats where it stands, against the grid's: a new tempo or a new tempo map
        // re-pins the grid there; its rounding to ticks does not, nor a cycle its timebase missed
        // (the bars and beats of the cycle before), as the next cycle agrees with the grid again.
        if (position.hasBeats) {
            const double gridBeats = anchor_.beats + static_cast<double>(position.transportFrame - anchor_.transportFrame) / framesPerBeat();
            const bool disagrees = position.beatsPerMinute != anchor_.beatsPerMinute ||
                                   std::abs(gridBeats - position.beats) * framesPerBeat() > kDriftFrames;
            if (disagrees && std::exchange(beatsDisagreed_, true)) {
                // A new tempo seen two cycles late has moved the beats by no more than those cycles'
                // frames (at the slower of the two tempos); beats further off were moved by the master
                // (another one took over, or it moved its bars).
                const double moved = std::abs(gridBeats - position.beats) *
                                     std::min(framesPerBeat(), 60.0 * GridRate(engine_) / told.beatsPerMinute);
                beatsWentOn = moved <= 3.0 * event.cycleFrames + kDriftFrames;
                anchor_ = told;
                beatsDisagreed_ = false;
                repinned = true;
            } else if (!disagrees) {
                beatsDisagreed_ = false;
            }
        }
        // The transport moved: the pattern goes on from where it stands now. Beats that moved under it
        // by no more than a new tempo would have, only changed their pace.
        if (jumped)
            grid_.jump(*play_, beatMap(), firstPlaceable);
        else if (repinned)
            grid_.change(*play_, beatMap(), beatsWentOn ? BeatGrid::Change::Pace : BeatGrid::Change::Place, firstPlaceable, kDriftFrames);
    }
    fireStepsBefore(firstPlaceable + event.cycleFrames);
}

FollowedRun::FollowedRun(DrumEngine& engine, SequencerSink& sink, bool midiOut)
    : engine_(engine), sink_(sink)
{
    sequencer_.setMidiOut(midiOut);
}

void FollowedRun::start()
{
    sequencer_.startFollowing();
    engine_.runs.fetch_add(1);
    engine_.playing.store(true);
}

bool FollowedRun::stop(std::int64_t frame)
{
    sequencer_.stop(frame, sink_);
    return engine_.playing.exchange(false);
}

void FollowedRun::fire(std::int64_t index, std::int64_t frame, double framesPerStep)
{
    const PlayState::Hold held = engine_.play.read(PlayState::Reader::Follower);
    const PlaySnapshot& play = *held;
    if (!engine_.playing.load() || play.length == 0)
        return;
    // A clock that starts cold has no measured step yet: the window's tempo stands in.
    if (!(framesPerStep > 0)) {
        const double shown = FramesPerStep(GridRate(engine_), play.stepsPerBeat, play.beatsPerMinute);
        framesPerStep = std::isfinite(shown) && shown > 0 ? shown : 0;
    }
    sequencer_.playStep(play, index, frame, framesPerStep, GridRate(engine_), sink_);
    engine_.stepPosition.store(static_cast<std::int32_t>(sequencer_.placeOf(play, index).place + 1));
}
