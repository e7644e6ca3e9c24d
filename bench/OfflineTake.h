#pragma once
// A take of the mixer offline: notes from the sequencer core a step ahead of the mix, as the export has
// them, queued with SoundOnce, a block at a time; the mixing and the notes' path timed apart on this
// thread's CPU clock, so that nothing else on the machine counts.

#include "sequencer/DrumEngine.h"
#include "sequencer/SequencerCore.h"

#include "audio/SampleSlot.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

inline double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Makes `engine` mix offline at `rate`, in stereo; false, said on standard output, when it cannot.
inline bool MakeOfflineEngine(DrumEngine& engine, int rate)
{
    std::string reason;
    if (audio::Failed(audio::AudioEngine::Create(engine.audio, reason)) ||
        audio::Failed(engine.audio->createOfflineMasteringVoice(engine.masterVoice, rate, 2))) {
        std::printf("  cannot make the mixer: %s\n", reason.c_str());
        return false;
    }
    return true;
}

struct OfflineTake {
    double mixing = 0; // share of a core
    double notes = 0;  // the core and the triggers, share of a core
    long triggered = 0;
    float peak = 0;    // of the mix, full scale 1
};

// `seconds` of `play` at `framesPerStep`, on an engine rendering offline at `rate`, from frame `rendered`
// on, which it moves past what it renders; what still rings after is rendered away untimed, so that it
// does not count in the next take.
inline OfflineTake PlayOffline(DrumEngine& engine, const PlaySnapshot& play, int rate, double framesPerStep, double seconds,
                               std::int64_t& rendered, int blockFrames = 256)
{
    const auto lead = static_cast<std::int64_t>(std::ceil(framesPerStep));
    struct Triggers final : SequencerSink {
        DrumEngine& engine;
        long notes = 0;
        explicit Triggers(DrumEngine& engine) : engine(engine) {}
        void choke(int track, std::int64_t frame) override { CutAt(*engine.slots[static_cast<std::size_t>(track - 1)], frame); }
        void note(int track, std::int64_t frame, float gain, int layer) override
        {
            ++notes;
            SoundOnce(*engine.slots[static_cast<std::size_t>(track - 1)], frame, gain, audio::VoiceLane::Steps, layer);
        }
    } triggers(engine);
    Sequencer sequencer;
    sequencer.start({.origin = rendered, .framesPerStep = framesPerStep, .first = 0, .rate = rate}, false);
    std::vector<float> block(static_cast<std::size_t>(blockFrames) * 2);
    OfflineTake take;
    const auto blocks = static_cast<std::int64_t>(seconds * rate / blockFrames);
    const std::int64_t origin = rendered;
    for (std::int64_t i = 0; i < blocks; ++i) {
        const std::int64_t begin = origin + i * blockFrames + lead;
        const double before = ThreadCpuSeconds();
        sequencer.render(play, begin, begin + blockFrames, triggers);
        const double between = ThreadCpuSeconds();
        engine.audio->renderOffline(block);
        const double after = ThreadCpuSeconds();
        take.notes += between - before;
        take.mixing += after - between;
        for (const float sample : block)
            take.peak = std::max(take.peak, std::abs(sample));
    }
    rendered += blocks * blockFrames;
    for (auto& slot : engine.slots)
        Silence(*slot);
    for (int i = 0; i < rate / 10 / blockFrames; ++i) {
        engine.audio->renderOffline(block);
        rendered += blockFrames;
    }
    const double played = static_cast<double>(blocks * blockFrames) / rate;
    take.mixing /= played;
    take.notes /= played;
    take.triggered = triggers.notes;
    return take;
}
