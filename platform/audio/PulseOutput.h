#pragma once

#include "AudioOutput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace platform::audio {

// The default sink of a PulseAudio-compatible server (PulseAudio, or PipeWire's pipewire-pulse), in
// float samples at the server's rate.
//
// The server keeps a small queue topped up: it asks for data in small pieces, and the mixer renders
// exactly what it asks for, into the server's own buffer, with no block of ours rendered ahead. The
// frames written are the grid's clock. Pre-buffering is off, so an under-run drops sound but never
// moves the timeline: a late frame is skipped by the server and every later one keeps its place. Each
// under-run raises the queue's target by 10 ms, up to a cap; a long quiet time lowers it again.
//
// Threading: opened, resumed and destroyed on the caller's thread; the callbacks run on the threaded
// mainloop's own thread with its lock held. Callers take that lock only to open, resume and close.
class PulseOutput final : public AudioOutput {
public:
    static std::unique_ptr<PulseOutput> Open(MixEngine& engine, std::string& reason, const OutputReopen* reopen = nullptr);
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    int sampleRate() const override { return rate_; }
    int channels() const override { return channels_; }
    Ticks latency() const override { return latency_.load(std::memory_order_relaxed); }
    int blockFrames() const override { return blockFrames_.load(std::memory_order_relaxed); }
    const std::string& driver() const override { return driver_; }
    // Under-runs the server reported: each is a gap, never a shift.
    std::uint64_t clockResyncs() const override { return underruns_.load(std::memory_order_relaxed); }
    void resume() override;
    bool lost() const override { return lost_.load(std::memory_order_acquire); }

    // The queue's target and the server's own request size, in frames, as now set.
    int targetFrames() const { return targetFrames_.load(std::memory_order_relaxed); }

private:
    explicit PulseOutput(MixEngine& engine) : engine_(engine) {}
    bool connect(std::string& reason, const OutputReopen* reopen);
    bool waitForContext(std::string& reason);
    bool waitForStream(std::string& reason);
    void applyTarget(int frames);
    void noteTiming();

    static void ContextStateChanged(pa_context* context, void* self);
    static void StreamStateChanged(pa_stream* stream, void* self);
    static void Write(pa_stream* stream, std::size_t bytes, void* self);
    static void Underflow(pa_stream* stream, void* self);

    MixEngine& engine_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    std::string driver_ = "pulse";

    std::atomic<Ticks> latency_{0};          // written under the mainloop's lock, read by anyone
    std::atomic<int> blockFrames_{0};        // likewise
    std::atomic<int> targetFrames_{0};       // likewise
    std::atomic<bool> running_{false};       // set by resume(); the callback writes silence until then
    std::atomic<bool> lost_{false};          // set by the state callbacks
    std::atomic<std::uint64_t> underruns_{0};

    // The mainloop's thread only.
    std::int64_t written_ = 0;       // frames written into the stream
    int minRequestFrames_ = 0;
    int largestRequest_ = 0;         // frames, decaying: what one callback may ask for
    Ticks lastUnderrun_ = 0;
    bool priorityAsked_ = false;
};

} // namespace platform::audio
