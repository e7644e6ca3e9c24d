#pragma once

#include "AudioOutput.h"
#include "JackCycles.h"
#include "MidiMessage.h"
#include "MixEngine.h"

#include <array>
#include <cstdint>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace audio {

// A MIDI message taken from the mixer, waiting for the cycle that holds its frame.
struct MidiPending {
    std::int64_t frame = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;
};

// A JACK client named "tamboro" with the ports out_1 and out_2, connected to the first two physical
// playback ports when there are such ports, midi_out, which carries the MIDI the mixer is sent, each
// message on its own frame within the cycle, and midi_in, whose messages (and the transport, when it is
// followed) reach the mixer's incoming events on the frames they arrived on. With track outputs
// (AudioEngine::setTrackOutputs) it has the ports track_N_1 and track_N_2 for each of those tracks too,
// each carrying track N alone, left unconnected for the user to patch. It stays open while idle. The mixer renders inside JACK's process callback, exactly
// the frames of each cycle, so the grid counts JACK's own frames; the latency is the ports' playback
// latency plus the cycle the mix is rendered ahead. A JACK server is never started for it: without a
// running server it does not open.
//
// Threading: opened, resumed and closed on the caller's thread; the process callback runs on JACK's
// real-time thread and neither blocks nor allocates; the shutdown callback runs on a JACK thread.
class JackOutput final : public AudioOutput {
public:
    static std::unique_ptr<JackOutput> Open(MixEngine& engine, std::string& reason);
    ~JackOutput() override;
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;

    int sampleRate() const override { return rate_; }
    int channels() const override { return static_cast<int>(ports_.size()); }
    Ticks latency() const override { return latency_.load(std::memory_order_relaxed); }
    int blockFrames() const override { return blockFrames_.load(std::memory_order_relaxed); }
    const std::string& driver() const override { return driver_; }
    void resume() override { running_.store(true, std::memory_order_release); }
    bool lost() const override { return lost_.load(std::memory_order_acquire); }
    bool staysOpenWhileIdle() const override { return true; }
    void addCallbackTimes(AudioEngineStatistics& statistics) const override;
    void startTransport() override;
    void stopTransport() override;
    std::string setTrackOutputs(int tracks) override;

private:
    explicit JackOutput(MixEngine& engine) : engine_(engine) {}
    void noteLatency();

    static int Process(std::uint32_t frames, void* self);
    // The process callback's work: this cycle's mix, MIDI and incoming events.
    void mix(std::uint32_t frames);
    static int BufferSizeChanged(std::uint32_t frames, void* self);
    static void LatencyChanged(int mode, void* self);
    static void Shutdown(void* self);

    // The most frames a cycle may have; a larger cycle plays silence.
    static constexpr std::uint32_t kMaxCycleFrames = 8192;

    void writeMidi(void* buffer, std::int64_t cycleFirst, std::uint32_t frames);
    // Hands the mixer this cycle's incoming MIDI and, when it is followed, the transport.
    void readIncoming(std::int64_t cycleFirst, std::uint32_t frames);
    // This cycle's buffers of the track ports there are.
    const TrackOutputs* trackBuffers(std::uint32_t frames);
    // Returns once no process cycle that began before the call is still under way.
    void waitForCycleUnderWay() const;

    MixEngine& engine_;
    jack_client_t* client_ = nullptr;
    std::array<jack_port_t*, 2> ports_{};
    jack_port_t* midiPort_ = nullptr;
    jack_port_t* midiInPort_ = nullptr;
    // The process callback's: MIDI messages taken from the mixer whose frame has not come yet, by frame.
    static constexpr std::size_t kMaxPendingMidi = 1024;
    std::array<MidiMessage, kMaxPendingMidi> pendingMidi_{};
    std::size_t pendingMidiCount_ = 0;
    int rate_ = 0;
    std::atomic<Ticks> latency_{0};
    std::atomic<int> blockFrames_{0};
    std::string driver_ = "jack";
    std::vector<float> interleaved_; // the process callback's, sized once for kMaxCycleFrames
    std::atomic<bool> running_{false};
    JackCycles cycles_;                    // the process callback's
    bool transportStood_ = false;          // the process callback's: the transport was told stopped
    std::uint32_t disturbedCycles_ = 0;    // the process callback's: see IncomingEvent
    std::atomic<bool> lost_{false};
    // The track ports: the watcher registers a track's two, publishes them and then counts them in
    // `trackPortsShown_`; it takes a track out of the count and its ports out of the table, and waits
    // for the cycle under way, before it removes them. The process callback reads the count, then the ports.
    std::array<std::array<std::atomic<jack_port_t*>, 2>, kMaxTrackOutputs> trackPorts_{};
    std::atomic<int> trackPortsShown_{0};
    std::array<std::array<jack_port_t*, 2>, kMaxTrackOutputs> madeTrackPorts_{}; // the watcher's
    int trackPortsMade_ = 0;        // the watcher's
    int trackPortsRefused_ = -1;    // the watcher's: the count asked for when a port could not be made
    TrackOutputs trackBuffers_;     // the process callback's
    std::atomic<std::uint64_t> processing_{0}; // odd while the process callback runs; it alone writes it
    // Written by the process callback alone, read by anyone.
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<std::uint64_t> callbackNanoseconds_{0};
    std::atomic<std::uint64_t> longestCallbackNanoseconds_{0};
};

} // namespace audio
