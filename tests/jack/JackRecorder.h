#pragma once

// A JACK client of the tests' own: it records what reaches its two input ports, frame by frame, with
// the JACK frame time of each cycle, so that a test can tell on which of JACK's frames a sound began.

#include "audio/JackCycles.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace jacktest {

// A MIDI message as the recorder received it, on its JACK frame.
struct MidiHeard {
    std::uint32_t frame = 0;
    std::uint8_t bytes[3] = {};
    std::size_t size = 0;
};

class JackRecorder {
public:
    // Room for `seconds` of the server's audio, taken before the client runs.
    explicit JackRecorder(double seconds) : seconds_(seconds) {}
    ~JackRecorder() { close(); }
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    // Joins the running server as "tamboro-recorder" and connects `source`'s two ports (such as
    // "tamboro:out_1") to its own; false, with the reason, when it cannot.
    bool open(const std::string& firstSource, const std::string& secondSource, std::string& reason)
    {
        jack_status_t status{};
        client_ = jack_client_open("tamboro-recorder", JackNoStartServer, &status);
        if (client_ == nullptr) {
            reason = "no JACK server";
            return false;
        }
        rate_ = static_cast<int>(jack_get_sample_rate(client_));
        left_.assign(static_cast<std::size_t>(seconds_ * rate_), 0.0f);
        right_.assign(left_.size(), 0.0f);
        in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        midiIn_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        midi_.assign(kMaxMidi, MidiHeard{});
        jack_set_process_callback(client_, Process, this);
        jack_set_xrun_callback(client_, XrunSeen, this);
        if (in_[0] == nullptr || in_[1] == nullptr || jack_activate(client_) != 0) {
            reason = "the recorder could not join the server";
            return false;
        }
        if (jack_connect(client_, firstSource.c_str(), jack_port_name(in_[0])) != 0 ||
            jack_connect(client_, secondSource.c_str(), jack_port_name(in_[1])) != 0) {
            reason = "cannot connect " + firstSource + " and " + secondSource + " to the recorder";
            return false;
        }
        return true;
    }

    // Records the MIDI of `source` (such as "tamboro:midi_out") too.
    bool listenToMidi(const std::string& source)
    {
        return midiIn_ != nullptr && jack_connect(client_, source.c_str(), jack_port_name(midiIn_)) == 0;
    }

    void close()
    {
        if (client_ != nullptr)
            jack_client_close(client_);
        client_ = nullptr;
    }

    int rate() const { return rate_; }
    // Recorded frames [from, to) of cycles the server ran without this client: nothing was heard there.
    struct Unheard {
        std::size_t from = 0;
        std::size_t to = 0;
    };
    std::vector<Unheard> unheard() const
    {
        return {unheard_.begin(), unheard_.begin() + static_cast<std::ptrdiff_t>(unheardCount_.load())};
    }

    // The server's cycle, in frames, and a request for another length (the server may take a while).
    std::uint32_t cycleFrames() const { return jack_get_buffer_size(client_); }
    void setCycleFrames(std::uint32_t frames) { jack_set_buffer_size(client_, frames); }

    // Cycles the server reported late (xruns) since the recording began.
    int xruns() const { return xruns_.load(); }
    // Recording begins at the next cycle; until stop(), it fills the room it has.
    void start() { recording_.store(true); }
    // The recording has begun: a cycle since start() has been recorded.
    bool started() const { return started_.load(); }
    void stop() { recording_.store(false); }
    // The JACK frame that is being processed now, as near as the server tells.
    std::uint32_t frameNow() const { return jack_frame_time(client_); }
    // The JACK frame of the first frame recorded.
    std::uint32_t firstFrame() const { return firstFrame_.load(); }
    std::size_t framesRecorded() const { return recorded_.load(); }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    // The MIDI messages received while recording, in order.
    std::vector<MidiHeard> midi() const { return {midi_.begin(), midi_.begin() + static_cast<std::ptrdiff_t>(midiCount_.load())}; }

private:
    static int XrunSeen(void* self)
    {
        auto& recorder = *static_cast<JackRecorder*>(self);
        if (!recorder.started_.load())
            return 0; // before the recording: nothing of it was disturbed
        recorder.xruns_.fetch_add(1);
        return 0;
    }

    static int Process(jack_nframes_t frames, void* self)
    {
        auto& recorder = *static_cast<JackRecorder*>(self);
        if (!recorder.recording_.load())
            return 0;
        // Each cycle goes where its JACK frames are: a cycle this client missed leaves silence, not a shift.
        const auto cycle = recorder.cycles_.next(jack_last_frame_time(recorder.client_), frames);
        const jack_nframes_t cycleFrame = cycle.first;
        if (!recorder.started_.load()) {
            recorder.firstFrame_.store(cycleFrame);
            recorder.started_.store(true);
        }
        std::size_t at = cycleFrame - recorder.firstFrame_.load();
        if (cycle.missed > 0 && cycle.missed <= at && recorder.unheardCount_.load() < recorder.unheard_.size()) {
            recorder.unheard_[recorder.unheardCount_.load()] = {.from = at - cycle.missed, .to = at};
            recorder.unheardCount_.fetch_add(1);
        }
        const auto* left = static_cast<const float*>(jack_port_get_buffer(recorder.in_[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(recorder.in_[1], frames));
        for (jack_nframes_t i = 0; i < frames && at < recorder.left_.size(); ++i, ++at) {
            recorder.left_[at] = left[i];
            recorder.right_[at] = right[i];
        }
        recorder.recorded_.store(std::min(at, recorder.left_.size()));
        if (recorder.midiIn_ != nullptr) {
            void* buffer = jack_port_get_buffer(recorder.midiIn_, frames);
            const jack_nframes_t count = jack_midi_get_event_count(buffer);
            std::size_t heard = recorder.midiCount_.load();
            for (jack_nframes_t i = 0; i < count && heard < recorder.midi_.size(); ++i) {
                jack_midi_event_t event{};
                if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0 || event.size > 3)
                    continue;
                MidiHeard& message = recorder.midi_[heard++];
                message.frame = cycleFrame + event.time;
                message.size = event.size;
                std::copy_n(event.buffer, event.size, message.bytes);
            }
            recorder.midiCount_.store(heard);
        }
        return 0;
    }

    double seconds_;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {};
    int rate_ = 0;
    std::vector<float> left_;
    std::vector<float> right_;
    static constexpr std::size_t kMaxMidi = 100000;
    jack_port_t* midiIn_ = nullptr;
    std::vector<MidiHeard> midi_;
    std::atomic<std::size_t> midiCount_ = 0;
    std::atomic<bool> recording_ = false;
    std::atomic<int> xruns_ = 0;
    std::atomic<bool> started_ = false; // set by the process callback once it records
    std::atomic<std::size_t> recorded_ = 0;
    std::array<Unheard, 64> unheard_{};
    std::atomic<std::size_t> unheardCount_ = 0;
    std::atomic<std::uint32_t> firstFrame_ = 0;
    audio::JackCycles cycles_; // the process callback's
};

} // namespace jacktest
