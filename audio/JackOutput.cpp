#include "JackOutput.h"

#include "MixEngine.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace audio {

namespace {

constexpr const char* kClientName = "tamboro";
constexpr const char* kPortNames[] = {"out_1", "out_2"};

// The length a message with this status byte has; 0 for system exclusive, its end, and the undefined
// ones, none of which a drum machine takes.
std::size_t MessageLength(std::uint8_t status)
{
    if (status < midi::kSystem)
        return (status & 0xE0) == 0xC0 ? 2 : 3; // program change and channel pressure carry one data byte
    switch (status) {
    case midi::kQuarterFrame:
    case midi::kSongSelect:
        return 2;
    case midi::kSongPosition:
        return 3;
    case midi::kTuneRequest:
    case midi::kClock:
    case midi::kStart:
    case midi::kContinue:
    case midi::kStop:
    case midi::kActiveSensing:
    case midi::kReset:
        return 1;
    default:
        return 0;
    }
}

// A whole message: a status byte, then exactly its data bytes, each below 0x80. A JACK event carries
// one message of its own, so a data byte first (running status) is no message either.
bool IsWholeMessage(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0 || bytes[0] <= midi::kDataMask || size != MessageLength(bytes[0]))
        return false;
    return std::all_of(bytes + 1, bytes + size, [](std::uint8_t data) { return data <= midi::kDataMask; });
}

} // namespace

std::unique_ptr<JackOutput> JackOutput::Open(MixEngine& engine, std::string& reason)
{
    std::unique_ptr<JackOutput> output(new JackOutput(engine));
    jack_status_t status{};
    // A drum machine asked for JACK joins a running server; it never starts one.
    output->client_ = jack_client_open(kClientName, JackNoStartServer, &status);
    if (output->client_ == nullptr) {
        reason = (status & JackServerFailed) != 0 ? "no JACK server is running" : "the JACK server refused the client";
        return nullptr;
    }
    output->rate_ = static_cast<int>(jack_get_sample_rate(output->client_));
    output->interleaved_.assign(static_cast<std::size_t>(kMaxCycleFrames) * output->ports_.size(), 0.0f);
    for (std::size_t i = 0; i < output->ports_.size(); ++i) {
        output->ports_[i] = jack_port_register(output->client_, kPortNames[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (output->ports_[i] == nullptr) {
            reason = std::string("cannot make the JACK port ") + kPortNames[i];
            return nullptr;
        }
    }
    output->midiPort_ = jack_port_register(output->client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (output->midiPort_ == nullptr) {
        reason = "cannot make the JACK port midi_out";
        return nullptr;
    }
    output->midiInPort_ = jack_port_register(output->client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (output->midiInPort_ == nullptr) {
        reason = "cannot make the JACK port midi_in";
        return nullptr;
    }
    output->blockFrames_.store(static_cast<int>(jack_get_buffer_size(output->client_)));
    jack_set_process_callback(output->client_, Process, output.get());
    jack_set_buffer_size_callback(output->client_, BufferSizeChanged, output.get());
    jack_set_latency_callback(output->client_, [](jack_latency_callback_mode_t mode, void* self) {
        LatencyChanged(static_cast<int>(mode), self);
    }, output.get());
    jack_on_shutdown(output->client_, Shutdown, output.get());
    if (jack_activate(output->client_) != 0) {
        reason = "the JACK server did not activate the client";
        return nullptr;
    }
    // The first two physical playback ports, when the system has them.
    if (const char** physical = jack_get_ports(output->client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsPhysical | JackPortIsInput)) {
        for (std::size_t i = 0; i < output->ports_.size() && physical[i] != nullptr; ++i)
            jack_connect(output->client_, jack_port_name(output->ports_[i]), physical[i]);
        jack_free(physical);
    }
    output->noteLatency();
    return output;
}

JackOutput::~JackOutput()
{
    if (client_ != nullptr)
        jack_client_close(client_); // waits for a process cycle under way to end
}

// A frame is heard the ports' playback latency after the cycle that renders it begins. A start must
// reach the mixer before the cycle ahead of that one: the engine counts the cycle after the last one
// mixed as taken, since it may begin at any moment. So the lead is two cycles, which matters once a cycle
// is longer than the step clock's own lead (PipeWire runs JACK clients at 1024 frames).
void JackOutput::noteLatency()
{
    jack_latency_range_t range{};
    jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
    const double frames = static_cast<double>(range.max) + 2.0 * blockFrames_.load(std::memory_order_relaxed);
    latency_.store(TicksFromSeconds(frames / rate_), std::memory_order_relaxed);
}

int JackOutput::Process(std::uint32_t frames, void* self)
{
    // Real time: no allocation, no locks.
    auto& output = *static_cast<JackOutput*>(self);
    output.processing_.fetch_add(1); // odd: the track ports it reads stay registered until the add below
    const auto began = std::chrono::steady_clock::now();
    output.mix(frames);
    const auto spent = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count());
    output.callbacks_.fetch_add(1, std::memory_order_relaxed);
    output.callbackNanoseconds_.fetch_add(spent, std::memory_order_relaxed);
    if (spent > output.longestCallbackNanoseconds_.load(std::memory_order_relaxed))
        output.longestCallbackNanoseconds_.store(spent, std::memory_order_relaxed);
    output.processing_.fetch_add(1);
    return 0;
}

void JackOutput::addCallbackTimes(AudioEngineStatistics& statistics) const
{
    statistics.callbacks = callbacks_.load(std::memory_order_relaxed);
    statistics.callbackNanoseconds = callbackNanoseconds_.load(std::memory_order_relaxed);
    statistics.longestCallbackNanoseconds = longestCallbackNanoseconds_.load(std::memory_order_relaxed);
}

void JackOutput::mix(std::uint32_t frames)
{
    std::array<float*, 2> buffers{};
    for (std::size_t i = 0; i < buffers.size(); ++i)
        buffers[i] = static_cast<float*>(jack_port_get_buffer(ports_[i], frames));
    void* midi = jack_port_get_buffer(midiPort_, frames);
    jack_midi_clear_buffer(midi);
    const TrackOutputs* tracks = trackBuffers(frames);
    if (!running_.load(std::memory_order_acquire) || frames > kMaxCycleFrames) {
        for (float* buffer : buffers)
            std::memset(buffer, 0, sizeof(float) * frames);
        for (int track = 0; tracks != nullptr && track < tracks->tracks; ++track) {
            for (float* buffer : tracks->buffers[static_cast<std::size_t>(track)]) {
                if (buffer != nullptr)
                    std::memset(buffer, 0, sizeof(float) * frames);
            }
        }
        return;
    }
    // This cycle's first frame is heard the playback latency after the cycle's start, on JACK's clock;
    // our clock and JACK's are both monotonic, read here together to relate them.
    jack_nframes_t cycleFrame = 0;
    jack_time_t cycleStart = 0;
    jack_time_t nextStart = 0;
    float periodUsecs = 0;
    const jack_time_t now = jack_get_time();
    // How long ago the cycle began; a server that keeps no cycle times gives none, and the cycle is now.
    double sinceCycleStart = 0;
    if (jack_get_cycle_times(client_, &cycleFrame, &cycleStart, &nextStart, &periodUsecs) == 0 && cycleStart <= now)
        sinceCycleStart = std::min(static_cast<double>(now - cycleStart), static_cast<double>(periodUsecs));
    jack_latency_range_t range{};
    jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
    const double framesPerTick = static_cast<double>(rate_) / static_cast<double>(TickFrequency());
    const double startTicks = static_cast<double>(Now()) - sinceCycleStart * 1000.0 +
                              static_cast<double>(range.max) / framesPerTick;
    const Ticks latency = latency_.load(std::memory_order_relaxed);
    // The mix counts JACK's frames: cycles the server ran without us (an xrun) are lost, so that their
    // notes are lost and every later one keeps its frame. The last of them is mixed into nothing, so that
    // a sound under way moves on with it; the rest are only counted, and this late cycle renders no more
    // than two cycles' worth.
    const JackCycles::Cycle cycle = cycles_.next(jack_last_frame_time(client_), frames);
    disturbedCycles_ += cycle.disturbed ? 1 : 0;
    const std::uint32_t intoNothing = std::min({cycle.missed, frames, kMaxCycleFrames});
    engine_.skipFrames(cycle.missed - intoNothing);
    if (intoNothing > 0)
        engine_.mixBlock(interleaved_.data(), static_cast<int>(intoNothing),
                         {.startTicks = startTicks - intoNothing / framesPerTick, .framesPerTick = framesPerTick,
                          .latency = latency, .placeByCallTime = true});
    readIncoming(engine_.nextFrameToMix(), frames);
    writeMidi(midi, engine_.nextFrameToMix(), frames);
    engine_.mixBlock(interleaved_.data(), static_cast<int>(frames),
                     {.startTicks = startTicks, .framesPerTick = framesPerTick, .latency = latency, .placeByCallTime = true},
                     tracks);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        buffers[0][frame] = interleaved_[2 * frame];
        buffers[1][frame] = interleaved_[2 * frame + 1];
    }
}

const TrackOutputs* JackOutput::trackBuffers(std::uint32_t frames)
{
    // Real time: no allocation, no locks.
    const int shown = trackPortsShown_.load(std::memory_order_acquire);
    if (shown == 0)
        return nullptr;
    trackBuffers_.tracks = shown;
    for (int track = 0; track < shown; ++track) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            jack_port_t* port = trackPorts_[static_cast<std::size_t>(track)][channel].load(std::memory_order_acquire);
            trackBuffers_.buffers[static_cast<std::size_t>(track)][channel] =
                port != nullptr ? static_cast<float*>(jack_port_get_buffer(port, frames)) : nullptr;
        }
    }
    return &trackBuffers_;
}

void JackOutput::waitForCycleUnderWay() const
{
    // A server that stopped calling back leaves the count even: nothing is waited for then.
    const std::uint64_t seen = processing_.load();
    if (seen % 2 == 1) {
        while (processing_.load() == seen)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

std::string JackOutput::setTrackOutputs(int tracks)
{
    tracks = std::clamp(tracks, 0, kMaxTrackOutputs);
    if (tracks < trackPortsMade_) {
        // The callback lets go of the ports before they go.
        trackPortsShown_.store(tracks);
        for (int track = tracks; track < trackPortsMade_; ++track) {
            for (auto& port : trackPorts_[static_cast<std::size_t>(track)])
                port.store(nullptr);
        }
        waitForCycleUnderWay();
        for (int track = tracks; track < trackPortsMade_; ++track) {
            for (jack_port_t* port : madeTrackPorts_[static_cast<std::size_t>(track)])
                jack_port_unregister(client_, port);
        }
        trackPortsMade_ = tracks;
        trackPortsRefused_ = -1;
    }
    std::string said;
    while (trackPortsMade_ < tracks && tracks != trackPortsRefused_) {
        const int track = trackPortsMade_ + 1;
        std::array<jack_port_t*, 2> made{};
        for (std::size_t channel = 0; channel < made.size(); ++channel) {
            const std::string name = "track_" + std::to_string(track) + "_" + std::to_string(channel + 1);
            made[channel] = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (made[channel] == nullptr) {
                said = "tamboro: cannot make the JACK port " + name + ": tracks from " + std::to_string(track) +
                       " on have no output of their own\n";
                break;
            }
        }
        if (!said.empty()) {
            if (made[0] != nullptr)
                jack_port_unregister(client_, made[0]);
            trackPortsRefused_ = tracks; // said once; a new count tries again
            break;
        }
        madeTrackPorts_[static_cast<std::size_t>(track - 1)] = made;
        for (std::size_t channel = 0; channel < made.size(); ++channel)
            trackPorts_[static_cast<std::size_t>(track - 1)][channel].store(made[channel]);
        trackPortsMade_ = track;
        trackPortsShown_.store(track);
    }
    return said;
}

// The messages due in this cycle, in frame order, each on its frame; one already past goes first.
void JackOutput::writeMidi(void* buffer, std::int64_t cycleFirst, std::uint32_t frames)
{
    while (pendingMidiCount_ < pendingMidi_.size()) {
        const auto message = engine_.takeMidi();
        if (!message)
            break;
        // Kept in frame order, and in sending order among messages of one frame.
        std::size_t at = pendingMidiCount_++;
        for (; at > 0 && pendingMidi_[at - 1].frame > message->frame; --at)
            pendingMidi_[at] = pendingMidi_[at - 1];
        pendingMidi_[at] = *message;
    }
    const std::int64_t end = cycleFirst + frames;
    std::size_t written = 0;
    for (; written < pendingMidiCount_ && pendingMidi_[written].frame < end; ++written) {
        const MidiMessage& message = pendingMidi_[written];
        const auto offset = static_cast<jack_nframes_t>(std::max<std::int64_t>(0, message.frame - cycleFirst));
        jack_midi_event_write(buffer, offset, message.bytes.data(), message.size);
    }
    std::copy(pendingMidi_.begin() + static_cast<std::ptrdiff_t>(written),
              pendingMidi_.begin() + static_cast<std::ptrdiff_t>(pendingMidiCount_), pendingMidi_.begin());
    pendingMidiCount_ -= written;
}

namespace {

TransportPosition PositionOf(jack_transport_state_t state, const jack_position_t& position)
{
    TransportPosition result;
    result.motion = state == JackTransportRolling ? TransportPosition::Motion::Rolling
                    : state == JackTransportStarting ? TransportPosition::Motion::Starting
                                                     : TransportPosition::Motion::Stopped;
    result.transportFrame = position.frame;
    const bool hasBeats = (position.valid & JackPositionBBT) != 0 && position.bar >= 1 && position.beat >= 1 &&
                          position.beats_per_bar > 0 && position.ticks_per_beat > 0 && position.beats_per_minute > 0;
    if (!hasBeats)
        return result;
    result.hasBeats = true;
    result.beatsPerMinute = position.beats_per_minute;
    result.beats = (position.bar - 1) * static_cast<double>(position.beats_per_bar) + (position.beat - 1) +
                   position.tick / position.ticks_per_beat;
    // The bars and beats may be told for a frame a little before the cycle's first.
    if ((position.valid & JackBBTFrameOffset) != 0 && position.frame_rate > 0)
        result.beats += position.bbt_offset * position.beats_per_minute / (60.0 * position.frame_rate);
    return result;
}

} // namespace

void JackOutput::readIncoming(std::int64_t cycleFirst, std::uint32_t frames)
{
    bool arrived = false;
    void* input = jack_port_get_buffer(midiInPort_, frames);
    const std::uint32_t count = jack_midi_get_event_count(input);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t message{};
        // A malformed message is dropped whole: a stray byte must never play as a velocity.
        if (jack_midi_event_get(&message, input, i) != 0 || !IsWholeMessage(message.buffer, message.size))
            continue;
        IncomingEvent event{.kind = IncomingEvent::Kind::Midi, .frame = cycleFirst + message.time,
                            .cycleFrames = static_cast<int>(frames), .size = static_cast<std::uint8_t>(message.size),
                            .disturbedCycles = disturbedCycles_};
        std::copy_n(message.buffer, message.size, event.bytes.begin());
        arrived = engine_.receive(event) || arrived;
    }
    if (engine_.transportFollowed()) {
        jack_position_t position{};
        const jack_transport_state_t state = jack_transport_query(client_, &position);
        // A transport standing still is told once, so that following it costs nothing while it stands;
        // a stop that found the follower's queue full is told again, since the follower must hear it.
        const bool standing = state == JackTransportStopped;
        if (!standing || !transportStood_) {
            const bool told = engine_.receive({.kind = IncomingEvent::Kind::Transport, .frame = cycleFirst,
                                               .cycleFrames = static_cast<int>(frames), .transport = PositionOf(state, position),
                                               .disturbedCycles = disturbedCycles_});
            arrived = told || arrived;
            transportStood_ = standing && told;
        }
    }
    if (arrived)
        engine_.incomingArrived();
}

void JackOutput::startTransport()
{
    jack_transport_start(client_);
}

void JackOutput::stopTransport()
{
    jack_transport_stop(client_);
}

int JackOutput::BufferSizeChanged(std::uint32_t frames, void* self)
{
    auto& output = *static_cast<JackOutput*>(self);
    output.blockFrames_.store(static_cast<int>(frames), std::memory_order_relaxed);
    output.noteLatency(); // a longer cycle must be rendered that much earlier
    output.engine_.outputTimingChanged(output.latency(), static_cast<int>(frames));
    return 0;
}

void JackOutput::LatencyChanged(int mode, void* self)
{
    if (mode != JackPlaybackLatency)
        return;
    auto& output = *static_cast<JackOutput*>(self);
    output.noteLatency();
    output.engine_.outputTimingChanged(output.latency(), output.blockFrames());
}

void JackOutput::Shutdown(void* self)
{
    static_cast<JackOutput*>(self)->lost_.store(true, std::memory_order_release);
}

} // namespace audio
