#pragma once

// A JACK client of the tests' own that plays MIDI into the program's midi_in, each message on its own
// JACK frame, and that can be the transport's timebase master, telling bars and beats from a tempo map.
// It has no inputs, so the server runs it before the program in every cycle.

#include "audio/JackCycles.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace jacktest {

// A tempo from bar 1, beat 1 (transport frame 0), changing on beat `changeBeat`; four beats a bar. A
// master may tell its beats `beatOffset` beats on, and a tempo other than its own (`toldTempo`, when
// not 0), as a broken one does.
struct TempoMap {
    double tempo = 120;
    double newTempo = 120;
    double changeBeat = 1e9;
    int rate = 48000;
    double beatOffset = 0;
    double toldTempo = 0;

    double framesPerBeat(double beatsPerMinute) const { return 60.0 * rate / beatsPerMinute; }
    double frameOfBeat(double beats) const
    {
        if (beats < changeBeat)
            return beats * framesPerBeat(tempo);
        return changeBeat * framesPerBeat(tempo) + (beats - changeBeat) * framesPerBeat(newTempo);
    }
    double beatsAt(double frame) const
    {
        const double change = frameOfBeat(changeBeat);
        if (frame < change)
            return frame / framesPerBeat(tempo);
        return changeBeat + (frame - change) / framesPerBeat(newTempo);
    }
};

class JackSender {
public:
    struct Message {
        std::int64_t after = 0; // frames after the sender's first cycle
        std::array<std::uint8_t, 4> bytes{}; // one more than a message has, to send one too long
        std::uint8_t size = 0;
    };

    ~JackSender() { close(); }

    // Joins the server as "tamboro-sender" with `messages` (in frame order) to play once started, and
    // connects its midi_out to `destination`; with a tempo map it becomes the timebase master.
    bool open(std::vector<Message> messages, const std::string& destination, const TempoMap* master, std::string& reason)
    {
        messages_ = std::move(messages);
        jack_status_t status{};
        client_ = jack_client_open("tamboro-sender", JackNoStartServer, &status);
        if (client_ == nullptr) {
            reason = "no JACK server";
            return false;
        }
        out_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, Process, this);
        if (master != nullptr) {
            map_ = *master;
            map_.rate = static_cast<int>(jack_get_sample_rate(client_));
            if (jack_set_timebase_callback(client_, 0, Timebase, this) != 0) {
                reason = "the sender could not become the timebase master";
                return false;
            }
        }
        if (out_ == nullptr || jack_activate(client_) != 0 ||
            jack_connect(client_, jack_port_name(out_), destination.c_str()) != 0) {
            reason = "the sender could not join the server and reach " + destination;
            return false;
        }
        return true;
    }

    // Another master takes over from it (jack_set_timebase_callback), and it takes over again.
    bool becomeMaster() { return jack_set_timebase_callback(client_, 0, Timebase, this) == 0; }
    void releaseMaster() { jack_release_timebase(client_); }
    // It goes as a killed client does: without releasing the timebase or stopping the transport.
    void kill()
    {
        jack_client_close(client_);
        client_ = nullptr;
    }

    void close()
    {
        if (client_ == nullptr)
            return;
        jack_transport_stop(client_);
        jack_release_timebase(client_);
        jack_client_close(client_);
        client_ = nullptr;
    }

    // The messages begin at the next cycle, whose first JACK frame firstFrame() then gives.
    void start() { sending_.store(true); }
    bool started() const { return started_.load(); }
    std::uint32_t firstFrame() const { return firstFrame_.load(); }
    bool done() const { return next_.load() >= messages_.size(); }

    // The transport, as any program moves it.
    void locate(std::int64_t transportFrame) { jack_transport_locate(client_, static_cast<jack_nframes_t>(transportFrame)); }
    // A locate, and the wait until the server has taken it (JACK moves the transport within two cycles of
    // the request), so that a roll after it starts from there; false if it has not after a long while.
    bool locateAndWait(std::int64_t transportFrame)
    {
        const std::uint64_t asked = cycles();
        locate(transportFrame);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            jack_position_t position{};
            jack_transport_query(client_, &position);
            if (cycles() >= asked + 3 && position.frame == static_cast<jack_nframes_t>(transportFrame))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void roll() { jack_transport_start(client_); }
    void halt()
    {
        if (client_ != nullptr)
            jack_transport_stop(client_);
    }
    // The JACK frame of the first cycle the transport rolled in, and the transport's frame then.
    bool rolled() const { return rolled_.load(); }
    std::uint32_t rollJackFrame() const { return rollJackFrame_.load(); }
    std::uint32_t rollTransportFrame() const { return rollTransportFrame_.load(); }
    // The JACK frame of each cycle the transport began or ceased to roll in, in order.
    struct Motion {
        std::uint32_t jackFrame = 0;
        bool rolling = false;
    };
    std::vector<Motion> motions() const
    {
        return {motions_.begin(), motions_.begin() + static_cast<std::ptrdiff_t>(motionCount_.load())};
    }
    // The cycles the sender ran since it joined the server.
    std::uint64_t cycles() const { return cyclesRun_.load(); }
    // The JACK frame of the first cycle the transport stood in after it rolled.
    bool halted() const { return halted_.load(); }
    std::uint32_t haltJackFrame() const { return haltJackFrame_.load(); }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto& sender = *static_cast<JackSender*>(self);
        sender.cyclesRun_.fetch_add(1);
        const jack_nframes_t cycleFirst = sender.cycles_.next(jack_last_frame_time(sender.client_), frames).first;
        jack_position_t position{};
        const jack_transport_state_t state = jack_transport_query(sender.client_, &position);
        const bool rolling = state == JackTransportRolling;
        if (const std::size_t moved = sender.motionCount_.load();
            rolling != (moved > 0 && sender.motions_[moved - 1].rolling) && moved < sender.motions_.size()) {
            sender.motions_[moved] = {.jackFrame = cycleFirst, .rolling = rolling};
            sender.motionCount_.store(moved + 1);
        }
        if (rolling && !sender.rolled_.load()) {
            sender.rollJackFrame_.store(cycleFirst);
            sender.rollTransportFrame_.store(position.frame);
            sender.rolled_.store(true);
        }
        if (state == JackTransportStopped && sender.rolled_.load() && !sender.halted_.load()) {
            sender.haltJackFrame_.store(cycleFirst);
            sender.halted_.store(true);
        }
        void* buffer = jack_port_get_buffer(sender.out_, frames);
        jack_midi_clear_buffer(buffer);
        if (!sender.sending_.load())
            return 0;
        if (!sender.started_.load()) {
            sender.firstFrame_.store(cycleFirst);
            sender.started_.store(true);
        }
        const std::int64_t first = static_cast<std::int64_t>(cycleFirst) - sender.firstFrame_.load();
        std::size_t next = sender.next_.load();
        for (; next < sender.messages_.size() && sender.messages_[next].after < first + frames; ++next) {
            const Message& message = sender.messages_[next];
            const auto offset = static_cast<jack_nframes_t>(std::max<std::int64_t>(0, message.after - first));
            jack_midi_event_write(buffer, offset, message.bytes.data(), message.size);
        }
        sender.next_.store(next);
        return 0;
    }

    // Bars and beats for the position's frame, rounded down to 1920 ticks a beat, as masters tell them.
    static void Timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void* self)
    {
        const TempoMap& map = static_cast<JackSender*>(self)->map_;
        const double beats = map.beatsAt(position->frame) + map.beatOffset;
        const auto wholeBeats = static_cast<std::int64_t>(std::floor(beats));
        position->valid = JackPositionBBT;
        position->bar = static_cast<std::int32_t>(wholeBeats / 4 + 1);
        position->beat = static_cast<std::int32_t>(wholeBeats % 4 + 1);
        position->tick = static_cast<std::int32_t>(std::floor((beats - static_cast<double>(wholeBeats)) * 1920));
        position->bar_start_tick = static_cast<double>(wholeBeats / 4 * 4) * 1920;
        position->beats_per_bar = 4;
        position->beat_type = 4;
        position->ticks_per_beat = 1920;
        position->beats_per_minute = map.toldTempo != 0 ? map.toldTempo : beats < map.changeBeat ? map.tempo : map.newTempo;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::vector<Message> messages_;
    TempoMap map_;
    std::atomic<bool> sending_ = false;
    std::atomic<bool> started_ = false;
    std::atomic<std::uint32_t> firstFrame_ = 0;
    std::atomic<std::size_t> next_ = 0;
    std::atomic<bool> rolled_ = false;
    std::atomic<std::uint32_t> rollJackFrame_ = 0;
    std::atomic<std::uint32_t> rollTransportFrame_ = 0;
    std::array<Motion, 16> motions_{};
    std::atomic<std::size_t> motionCount_ = 0;
    std::atomic<bool> halted_ = false;
    std::atomic<std::uint64_t> cyclesRun_ = 0;
    std::atomic<std::uint32_t> haltJackFrame_ = 0;
    audio::JackCycles cycles_; // the process callback's
};

} // namespace jacktest
