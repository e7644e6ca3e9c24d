#pragma once

#include "AudioOutput.h"
#include "WriteClock.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>

struct pa_context;
struct pa_mainloop_api;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

namespace audio {

// The default sink of a PulseAudio-compatible server (PulseAudio, or PipeWire's pipewire-pulse), in
// float samples at the sink's rate, as it is when the stream is made (a reopened one too).
//
// The server keeps a small queue topped up: it asks for data in small pieces, and the mixer renders
// exactly what it asks for, into the server's own buffer, with no block of ours rendered ahead. The
// frames written are the grid's clock, and when they are heard is worked out from them and the moments
// the server asks for them (WriteClock), not from the position it reports. Pre-buffering is off, so an
// under-run drops sound but never moves the timeline: a late frame is skipped by the server and every
// later one keeps its place. Each under-run raises the queue's target by 10 ms, up to a cap; a long quiet
// time lowers it again.
//
// A silence that never ends is a fault whatever causes it. While it plays, a watchdog on the mainloop
// looks at the output once a queue's length: when nothing has been written for longer than the queue, it
// writes what the server asked for and never got (a write that failed), and when the server has asked
// for nothing at all for a while, the output calls itself lost, so that the engine opens it again on the
// grid's frames. The first of each mishap is said on stderr, and a stream that had any sums them up
// when it closes.
//
// Threading: opened, resumed, tended and destroyed on the caller's thread; the callbacks run on the
// threaded mainloop's own thread with its lock held. Callers take that lock only to open, resume, tend
// and close. The callbacks neither write to stderr nor ask the server for a new queue: they leave both
// to tend(), through atomics.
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
    std::uint64_t gaps() const override { return underruns_.load(std::memory_order_relaxed); }
    // Times the watchdog brought the sound back: by writing a request left unwritten, or by giving the
    // stream up for a new one.
    std::uint64_t recoveries() const override { return recoveries_.load(std::memory_order_relaxed); }
    void resume() override;
    // Asks the server for the queue the callbacks last wanted, and returns the mishaps they noted.
    std::string tend() override;
    bool lost() const override { return lost_.load(std::memory_order_acquire); }

    int queueFrames() const override { return targetFrames_.load(std::memory_order_relaxed); }

    // Mishaps a test makes happen on purpose. The next stream to write adopts the fault: BeginWriteFails
    // makes its next `count` attempts to write fail as a refused pa_stream_begin_write does; Deaf makes
    // it answer no request at all, for good.
    enum class Fault { None, BeginWriteFails, Deaf };
    static void InjectFault(Fault fault, int count = 0);

private:
    explicit PulseOutput(MixEngine& engine) : engine_(engine) {}
    bool connect(std::string& reason, const OutputReopen* reopen);
    bool waitForContext(std::string& reason);
    bool waitForStream(std::string& reason);
    void applyTarget(int frames);
    void noteTiming();
    void writeRequested(std::size_t bytes);
    bool beginWrite(void** data, std::size_t* size);
    double nextFrameTicks();
    void watch();
    std::string mishapsToSay();
    void summarise() const;

    // A mishap said once a stream: the mainloop's thread words it, once, and publishes it; tend() takes
    // it for stderr (or the destructor writes it, when no tend() came first).
    struct Mishap {
        template <typename... Arguments>
        void note(const char* format, Arguments... arguments)
        {
            if (noted)
                return;
            noted = true;
            std::snprintf(text.data(), text.size(), format, arguments...);
            waiting.store(true, std::memory_order_release);
        }
        void takeInto(std::string& said)
        {
            if (waiting.exchange(false, std::memory_order_acquire))
                said += text.data();
        }
        bool noted = false; // the mainloop's thread only
        std::array<char, 200> text{};
        std::atomic<bool> waiting{false};
    };

    static void ContextStateChanged(pa_context* context, void* self);
    static void StreamStateChanged(pa_stream* stream, void* self);
    static void Write(pa_stream* stream, std::size_t bytes, void* self);
    static void Underflow(pa_stream* stream, void* self);
    static void AttributesChanged(pa_stream* stream, void* self);
    static void AttributesGranted(pa_stream* stream, int success, void* self);
    static void WatchTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);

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
    std::atomic<std::uint64_t> recoveries_{0};
    std::uint64_t unwritten_ = 0;    // requests left unwritten (a write that failed)

    // The mainloop's thread only.
    std::int64_t written_ = 0;       // frames written into the stream
    int minRequestFrames_ = 0;
    int reopenQueueFrames_ = 0;      // the queue of the output this one replaces
    int largestRequest_ = 0;         // frames, decaying: what one callback may ask for
    Ticks lastUnderrun_ = 0;
    pa_time_event* watchdog_ = nullptr;
    Ticks lastWrite_ = 0;            // when frames were last written; 0 until the first after resume()
    int quietChecks_ = 0;            // watchdog checks in a row that found nothing written or asked for
    WriteClock writeClock_;          // when the frames written are heard
    Fault fault_ = Fault::None;      // an injected fault this stream adopted
    int faultsLeft_ = 0;
    // The queue the callbacks want the server to keep, in frames, until tend() asks for it; 0 when none.
    std::atomic<int> askedTarget_{0};
    Mishap underrunSaid_;
    Mishap attributesSaid_;
    Mishap unwrittenSaid_;
    Mishap stallSaid_;
};

} // namespace audio
