// Loading and decoding one long track file, as every Start does for each track: wall time, and the
// memory the load needs above what the program already holds. Then a long 8-channel 192 kHz float file
// loaded into a track for a 48 kHz output, untuned and tuned down two octaves: its load time and peak
// memory against the sound it becomes. Prints figures; not a test.
//
//   wave_load_bench [minutes of the 8-channel file; 10 unless given]

#include "PeakMemory.h"
#include "audio/AudioEngine.h"
#include "audio/SampleSlot.h"
#include "audio/WaveFile.h"

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrames = 60 * kRate;
constexpr int kRuns = 15;
constexpr double kTargetMs = 30.0;   // for the 16-bit file
constexpr double kTargetMemory = 1.2; // peak above baseline, in decoded sizes

struct Case {
    const char* name;
    int format;
};

bool WriteMinute(const std::string& path, int format)
{
    SF_INFO info{.samplerate = kRate, .channels = kChannels, .format = format};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<float> block(static_cast<std::size_t>(kRate) * kChannels);
    bool written = true;
    for (int second = 0; second < 60 && written; ++second) {
        for (int i = 0; i < kRate; ++i) {
            const double t = second + static_cast<double>(i) / kRate;
            block[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 110 * t));
            block[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 165 * t));
        }
        written = sf_writef_float(file, block.data(), kRate) == kRate;
    }
    return sf_close(file) == 0 && written;
}

// Runs in a child, so that the buffer it keeps does not stay in the parent's heap for later cases.
void MeasureMemory(const std::string& path, std::uint32_t decodedBytes)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the high-water mark from now
        const long baseline = PeakResidentBytes();
        WaveFile wave = LoadWave(path);
        const auto buffer = ReadSamples(wave);
        const long peak = PeakResidentBytes();
        const double ratio = static_cast<double>(peak - baseline) / decodedBytes;
        std::printf("  peak memory above baseline: %.2f MB = %.3f x decoded size (target <= %.1f)%s\n",
                    (peak - baseline) / 1e6, ratio, kTargetMemory,
                    buffer->audioBytes == decodedBytes ? "" : "  [decode FAILED]");
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

void MeasureTime(const std::string& path, bool hasTarget)
{
    std::vector<double> times;
    double first = 0;
    for (int run = 0; run <= kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        WaveFile wave = LoadWave(path);
        const auto buffer = ReadSamples(wave);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        // The first run also pays for fresh pages; later ones reuse the memory the last one freed,
        // as a Start does after the previous Start's buffers are gone.
        if (run == 0)
            first = elapsed.count();
        else
            times.push_back(elapsed.count());
    }
    std::sort(times.begin(), times.end());
    std::printf("  load + read: first %.2f ms; then best %.2f ms, median %.2f ms over %d runs", first,
                times.front(), times[times.size() / 2], kRuns);
    if (hasTarget)
        std::printf(" (target <= %.0f ms: %s)", kTargetMs, times[times.size() / 2] <= kTargetMs ? "met" : "MISSED");
    std::printf("\n");
}

constexpr int kLongRate = 192000;
constexpr int kLongChannels = 8;
constexpr int kOutputRate = 48000;

// `minutes` of 8 channels at 192 kHz, 32-bit float: a tone a channel, written a second at a time.
bool WriteLong(const std::string& path, int minutes)
{
    SF_INFO info{.samplerate = kLongRate, .channels = kLongChannels, .format = SF_FORMAT_WAV | SF_FORMAT_FLOAT};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<float> block(static_cast<std::size_t>(kLongRate) * kLongChannels);
    bool written = true;
    for (int second = 0; second < 60 * minutes && written; ++second) {
        for (int i = 0; i < kLongRate; ++i) {
            const double t = second + static_cast<double>(i) / kLongRate;
            for (int channel = 0; channel < kLongChannels; ++channel)
                block[static_cast<std::size_t>(i * kLongChannels + channel)] =
                    static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (110 + 55 * channel) * t));
        }
        written = sf_writef_float(file, block.data(), kLongRate) == kLongRate;
    }
    return sf_close(file) == 0 && written;
}

// Loads the file into a track for a 48 kHz output, as Start, start-up and the export do, in a child:
// the time the load takes and the memory it needs at its peak, against the sound it leaves.
void MeasureLongLoad(const std::string& path, double tune)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<audio::AudioEngine> engine;
        std::string reason;
        audio::MasteringVoice* master = nullptr;
        if (audio::Failed(audio::AudioEngine::Create(engine, reason)) ||
            audio::Failed(engine->createOfflineMasteringVoice(master, kOutputRate, 2))) {
            std::printf("  cannot make the mixer: %s\n", reason.c_str());
            _exit(1);
        }
        SampleSlot slot;
        slot.fileName = path;
        slot.shape.tune = tune;
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the high-water mark from now
        const long baseline = PeakResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        slot.wave = LoadWave(path);
        CreateVoice(slot, engine.get());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const long peak = PeakResidentBytes();
        const double sound = !slot.layers.empty() && slot.layers[0] ? static_cast<double>(slot.layers[0]->audioBytes) : 0.0;
        std::printf("  tune %+.0f: load %.2f s; peak memory above baseline %.0f MB for a sound of %.0f MB (%.2f x)%s\n",
                    tune, elapsed.count(), (peak - baseline) / 1e6, sound / 1e6, sound > 0 ? (peak - baseline) / sound : 0.0,
                    slot.voice != nullptr ? "" : "  [load FAILED]");
        std::fflush(stdout);
        DropVoice(slot);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = (fs::temp_directory_path() / "tamboro-wave-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const Case cases[] = {
        {"minute16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"minute24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"minutefloat.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    };
    const auto decodedBytes = static_cast<std::uint32_t>(kFrames * kChannels * 2);
    std::printf("LoadWave + ReadSamples, 60 s stereo 44.1 kHz (decoded %.2f MB), file in the page cache\n",
                decodedBytes / 1e6);

    // Every file is written and its memory measured before any timing run, so each child is forked
    // from a parent that has never loaded a file and holds no freed buffer it could reuse.
    int result = 0;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        const std::string path = folder + "/" + c.name;
        if (!WriteMinute(path, c.format)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            result = 1;
            break;
        }
        paths.emplace_back(path.begin(), path.end());
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::printf("%s (%.1f MB on disk)\n", cases[i].name, fs::file_size(fs::path(paths[i])) / 1e6);
        MeasureMemory(paths[i], decodedBytes);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::printf("%s\n", cases[i].name);
        MeasureTime(paths[i], (cases[i].format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16);
    }
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string longPath = folder + "/long8x192k.wav";
    if (result == 0 && WriteLong(longPath, minutes)) {
        std::printf("%d min, 8 channels, 192 kHz float (%.0f MB on disk) into a track at 48 kHz\n", minutes,
                    fs::file_size(fs::path(longPath)) / 1e6);
        for (const double tune : {0.0, -24.0})
            MeasureLongLoad(longPath, tune);
    } else if (result == 0) {
        std::fprintf(stderr, "cannot write %s\n", longPath.c_str());
        result = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return result;
}
