#pragma once

// Records what the default PulseAudio sink plays (through parec on its monitor) and finds the clicks in it.
// Shared by the real-device test and the timing benchmark.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace clickcapture {

inline bool PulseServerReachable()
{
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

// One parec process writing float samples (mono, or interleaved channels) into memory until stop().
// Threading: start and stop on one thread; the reader thread owns `samples_` until stop() joins it and
// writes `bytesRead_`, which any thread may read.
class MonitorRecorder {
public:
    ~MonitorRecorder() { stop(); }

    bool start(int rate, int channels = 1)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        channels_ = channels;
        const std::string rateArgument = "--rate=" + std::to_string(rate);
        const std::string channelsArgument = "--channels=" + std::to_string(channels);
        const char* argv[] = { "parec", "--device=@DEFAULT_MONITOR@", "--format=float32le", rateArgument.c_str(),
                               channelsArgument.c_str(), "--raw", "--latency-msec=5", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        const int spawned = posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            pid_ = 0;
            return false;
        }
        reader_ = std::thread([this, fd = fds[0]] {
            char chunk[65536];
            for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
                std::lock_guard lock(bytesMutex_);
                bytes_.insert(bytes_.end(), chunk, chunk + got);
                bytesRead_.store(bytes_.size());
            }
            close(fd);
        });
        return true;
    }

    // How many frames have arrived so far: marks a moment, such as a click, in the recording's own time.
    long framesSoFar() const { return static_cast<long>(bytesRead_.load() / sizeof(float)) / channels_; }

    // What has been heard so far, while the recording goes on.
    std::vector<float> snapshot()
    {
        std::lock_guard lock(bytesMutex_);
        std::vector<float> samples(bytes_.size() / sizeof(float));
        std::copy_n(bytes_.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
        return samples;
    }

    std::vector<float> stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
        if (reader_.joinable())
            reader_.join();
        return snapshot();
    }

private:
    pid_t pid_ = 0;
    int channels_ = 1;
    std::thread reader_;
    std::mutex bytesMutex_;
    std::vector<char> bytes_; // under bytesMutex_
    std::atomic<std::size_t> bytesRead_ = 0;
};

// Polls `condition` every `poll` until it holds or `limit` passes; whether it held.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll = std::chrono::milliseconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// One channel of interleaved samples.
inline std::vector<float> Channel(const std::vector<float>& interleaved, int channels, int channel)
{
    std::vector<float> samples;
    samples.reserve(interleaved.size() / static_cast<std::size_t>(channels));
    for (std::size_t i = static_cast<std::size_t>(channel); i < interleaved.size(); i += static_cast<std::size_t>(channels))
        samples.push_back(interleaved[i]);
    return samples;
}

// The frames at which the signal rises above `threshold` after at least `quietFrames` below it.
inline std::vector<long> FindOnsets(const std::vector<float>& samples, float threshold, long quietFrames)
{
    std::vector<long> onsets;
    long quiet = quietFrames;
    for (long i = 0; i < static_cast<long>(samples.size()); ++i) {
        if (std::abs(samples[static_cast<std::size_t>(i)]) < threshold) {
            ++quiet;
            continue;
        }
        if (quiet >= quietFrames)
            onsets.push_back(i);
        quiet = 0;
    }
    return onsets;
}

// Waits until the recording holds `count` onsets and `framesAfter` frames past the last of them (time for a
// wrong extra one to show), or `limit` passes; whether it did.
inline bool WaitForOnsets(MonitorRecorder& recorder, int rate, std::size_t count, long framesAfter,
                          std::chrono::milliseconds limit)
{
    return WaitUntil([&] {
        const auto samples = recorder.snapshot();
        const auto onsets = FindOnsets(samples, 0.1f, rate / 50);
        return onsets.size() >= count && static_cast<long>(samples.size()) >= onsets[count - 1] + framesAfter;
    }, limit);
}

struct IntervalFigures {
    double meanMs = 0;
    double deviationMs = 0;         // standard deviation of the intervals
    double largestFromGridMs = 0;   // of any onset from the evenly spaced line that fits them best
    double largestFromNominalMs = 0; // of any onset from the nominal spacing, placed on their mean offset
    std::vector<std::pair<std::size_t, double>> outliers; // intervals (index, ms) off nominal by over 0.5 ms
};

// Figures in the sink's own time: a sink whose clock runs apart from the system's stretches the mean
// and the nominal grid, but not the deviations from the fitted line.
inline IntervalFigures MeasureIntervals(const std::vector<long>& onsets, int rate, double nominalMs)
{
    IntervalFigures figures;
    const std::size_t count = onsets.size();
    if (count < 2)
        return figures;
    auto msAt = [&](std::size_t i) { return static_cast<double>(onsets[i] - onsets[0]) * 1000.0 / rate; };
    double sum = 0, sumSquares = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const double interval = msAt(i) - msAt(i - 1);
        sum += interval;
        sumSquares += interval * interval;
        if (std::abs(interval - nominalMs) > 0.5)
            figures.outliers.emplace_back(i, interval);
    }
    const double intervals = static_cast<double>(count - 1);
    figures.meanMs = sum / intervals;
    figures.deviationMs = std::sqrt(std::max(0.0, sumSquares / intervals - figures.meanMs * figures.meanMs));

    double meanIndex = 0, meanTime = 0;
    for (std::size_t i = 0; i < count; ++i) {
        meanIndex += static_cast<double>(i);
        meanTime += msAt(i);
    }
    meanIndex /= static_cast<double>(count);
    meanTime /= static_cast<double>(count);
    double covariance = 0, variance = 0;
    for (std::size_t i = 0; i < count; ++i) {
        covariance += (static_cast<double>(i) - meanIndex) * (msAt(i) - meanTime);
        variance += (static_cast<double>(i) - meanIndex) * (static_cast<double>(i) - meanIndex);
    }
    const double slope = covariance / variance;
    const double nominalOffset = meanTime - nominalMs * meanIndex;
    for (std::size_t i = 0; i < count; ++i) {
        const double index = static_cast<double>(i);
        figures.largestFromGridMs = std::max(figures.largestFromGridMs, std::abs(msAt(i) - (meanTime + slope * (index - meanIndex))));
        figures.largestFromNominalMs = std::max(figures.largestFromNominalMs, std::abs(msAt(i) - (nominalOffset + nominalMs * index)));
    }
    return figures;
}

} // namespace clickcapture
