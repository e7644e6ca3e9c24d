// How long Start takes: from the Start command on the real main window (offscreen) to `playing` set,
// and to the first voice start, which the step clock makes for step 1 once the window has answered its
// first cell. The real output device; once with the default drum sounds and once with four files of
// 60 s stereo 44.1 kHz, which every Start reloads. Those are written into MINUTES_FOLDER under the default
// sounds' names and left there, so that the program itself can be started on them.
// Usage: start_latency_bench SOUNDS_FOLDER MINUTES_FOLDER [runs]   (default 10 runs a case)
#include "resources/Templates.h"
#include "platform/Scheduling.h"
#include "resources/resource.h"
#include "sequencer/DrumEngine.h"
#include "sequencer/StepClock.h"
#include "ui/DialogProcs.h"
#include "ui/MainWindowState.h"

#include "platform/WindowServices.h"
#include "platform/qt/Application.h"
#include "platform/qt/Dialog.h"

#include <QTimer>

#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

namespace fs = std::filesystem;

bool WriteMinute(const std::string& path)
{
    constexpr int kRate = 44100;
    SF_INFO info{ .samplerate = kRate, .channels = 2, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16 };
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<float> block(2 * kRate);
    bool written = true;
    for (int second = 0; second < 60 && written; ++second) {
        for (int i = 0; i < kRate; ++i) {
            const double t = second + static_cast<double>(i) / kRate;
            block[2 * static_cast<std::size_t>(i)] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 110 * t));
            block[2 * static_cast<std::size_t>(i) + 1] = block[2 * static_cast<std::size_t>(i)];
        }
        written = sf_writef_float(file, block.data(), kRate) == kRate;
    }
    return sf_close(file) == 0 && written;
}

double Ms(Ticks ticks)
{
    return static_cast<double>(ticks) * 1e3 / static_cast<double>(TickFrequency());
}

struct Spread {
    double median;
    double largest;
};

Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return { values[values.size() / 2], values.back() };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOUNDS_FOLDER MINUTES_FOLDER [runs]\n", argv[0]);
        return 2;
    }
    const std::string sounds = argv[1];
    const std::string folder = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 0);
    Application application(argc, argv);

    std::error_code error;
    fs::create_directories(folder, error);
    std::vector<std::string> minutes;
    for (const char* name : { "kick.wav", "snare.wav", "c_hihat.wav", "hihat.wav" }) {
        minutes.push_back(folder + "/" + name);
        if (!WriteMinute(minutes.back())) {
            std::fprintf(stderr, "cannot write %s\n", minutes.back().c_str());
            return 1;
        }
    }

    auto engine = std::make_unique<DrumEngine>();
    g_engine = engine.get();
    InitAudio(*engine);
    if (!engine->audio) {
        std::fprintf(stderr, "No output device.\n");
        return 1;
    }
    std::unique_ptr<Dialog> dialog(Dialog::CreateModeless(MainDialogTemplate(), MainDlgProc));
    engine->dialog = dialog.get();
    dialog->showWindow();
    PutDefaults(*dialog);
    for (int track = 1; track <= kTrackCount; ++track)
        dialog->setChecked(CellId(track, 1), true); // step 1 is the first one Start plays

    // The program's step thread, with the moment of the first voice start taken as it returns.
    std::atomic<Ticks> firstStart = 0;
    std::atomic<bool> clockEnded = false;
    std::thread clock([&] {
        RequestPreciseWakeups();
        RunStepClock(*engine, {
                                  .playNote =
                                      [&](int track, Ticks moment, float, int) {
                                          PlayNote(track, moment);
                                          Ticks none = 0;
                                          if (firstStart.compare_exchange_strong(none, Now()))
                                              PostQuit();
                                      },
                              });
        clockEnded = true;
    });
    QTimer wakeUp; // a bound on each wait below, should no voice ever start
    wakeUp.start(100);

    const struct {
        const char* name;
        std::vector<std::string> files;
        double tune = 0;
    } cases[] = {
        { "default sounds", { sounds + "/kick.wav", sounds + "/snare.wav", sounds + "/c_hihat.wav", sounds + "/hihat.wav" } },
        { "four 60 s files", minutes },
        { "four 60 s files tuned +3 semitones", minutes, 3 },
    };
    std::printf("Start latency, real main window (offscreen) and output device, %d runs a case, output latency %.2f ms\n",
                runs, Ms(engine->audio->outputLatency()));
    int result = 0;
    for (const auto& c : cases) {
        for (int track = 1; track <= kTrackCount; ++track) {
            dialog->setText(FileBoxId(track), c.files[static_cast<std::size_t>(track - 1)]);
            BeatSession& session = SessionOf(*dialog);
            TrackMix mix = session.document().beat.tracks[static_cast<std::size_t>(track - 1)].mix;
            mix.tune = c.tune;
            session.edit("Mixer change", -1, [&](BeatDocument& document) { SetTrackMix(document, track, mix); }, kMixChanged);
        }
        std::vector<double> toPlaying, toFirstStart;
        double firstRunMs = 0;
        for (int run = 0; run <= runs; ++run) {
            // Stopped for a while, as a user is before Start: the first step is due at once.
            firstStart = 0;
            const Ticks command = Now();
            dialog->sendCommand(IDC_START);
            const Ticks playing = Now();
            while (firstStart.load() == 0 && Now() - command < TicksFromSeconds(5))
                WaitForEvents(); // the program's own loop
            const Ticks started = firstStart.load();
            dialog->sendCommand(IDC_STOP);
            // The step goes on asking about its other cells after Stop; its answers and notes are not
            // the next run's.
            ProcessEventsUntil([&] { return !engine->stepBusy.load(); });
            if (started == 0 || !engine->slots[0]->voice) {
                std::fprintf(stderr, "%s: no voice started\n", c.name);
                result = 1;
                break;
            }
            if (run == 0) {
                firstRunMs = Ms(playing - command);
                continue; // the first run also fills the page cache and converts the files' rates
            }
            toPlaying.push_back(Ms(playing - command));
            toFirstStart.push_back(Ms(started - command));
        }
        if (toPlaying.empty())
            continue;
        const Spread playing = SpreadOf(toPlaying);
        const Spread first = SpreadOf(toFirstStart);
        std::printf("%s\n", c.name);
        std::printf("  command to playing      median %.2f ms, largest %.2f ms\n", playing.median, playing.largest);
        std::printf("  command to first start  median %.2f ms, largest %.2f ms\n", first.median, first.largest);
        std::printf("  first Start, its files read and converted: command to playing %.2f ms\n", firstRunMs);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("  peak memory so far %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    }

    engine->quit = true;
    engine->WakeClock();
    ProcessEventsUntil([&] { return clockEnded.load(); }); // it may be waiting for a cell's answer
    clock.join();
    dialog.reset();
    engine.reset();
    g_engine = nullptr;
    return result;
}
