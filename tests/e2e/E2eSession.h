#pragma once

// The real program in a real X window, driven with xdotool as a person would, and heard through the
// PulseAudio sink's monitor. The X server and the sound server come from scripts/test.

#include "../TempFolder.h"
#include "../audioengine/ClickCapture.h"

#include "resources/Templates.h"
#include "resources/resource.h"

#include "platform/qt/Application.h"
#include "platform/qt/Dialog.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCaptureRate = 48000;
constexpr double kStepMs = 125.0; // 120 BPM at 1/16

inline const char* TestDisplay()
{
    const char* display = std::getenv("TAMBORO_TEST_DISPLAY");
    return display != nullptr && *display != '\0' ? display : nullptr;
}

// Why the test cannot run here, or nothing when the X and sound servers are both up.
inline std::optional<std::string> MissingServices()
{
    if (TestDisplay() == nullptr)
        return "TAMBORO_TEST_DISPLAY is not set; scripts/test starts an Xvfb server and sets it";
    if (!clickcapture::PulseServerReachable())
        return "no PulseAudio server is reachable (pactl info fails); scripts/test starts one";
    return std::nullopt;
}

// A 10 ms flat burst: its first frame is its onset, and it has died away long before the next step.
inline bool WriteClick(const std::string& path)
{
    constexpr int kRate = 44100;
    SF_INFO info{.samplerate = kRate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const std::vector<short> samples(kRate / 100, 26000);
    const bool written = sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                         static_cast<sf_count_t>(samples.size());
    return sf_close(file) == 0 && written;
}

inline bool WriteUnloadable(const std::string& path)
{
    std::ofstream file(path);
    file << "not a sound file\n";
    return static_cast<bool>(file);
}

// The four file names the program starts with, each a click.
inline bool WriteDefaultSounds(const TempFolder& folder)
{
    bool written = true;
    for (const char* name : {"kick.wav", "snare.wav", "c_hihat.wav", "hihat.wav"})
        written = WriteClick(folder / name) && written;
    return written;
}

// A pattern file over the four default sounds, its four rows of steps as given.
// A pattern of the default sounds; with `feel` (keys of the top, each followed by a comma) or a track's
// `mixes` (keys, each after a comma), a version 2 file.
inline void WritePattern(const std::string& path, int tempo, int length, const char* resolution,
                         const std::array<const char*, 4>& rows, const std::string& feel = "",
                         const std::array<std::string, 4>& mixes = {})
{
    const char* files[] = {"kick.wav", "snare.wav", "c_hihat.wav", "hihat.wav"};
    const bool version2 = !feel.empty() || std::any_of(mixes.begin(), mixes.end(), [](const auto& mix) { return !mix.empty(); });
    std::ofstream out(path);
    out << R"({"format": "tamboro-pattern", "version": )" << (version2 ? 2 : 1) << ", " << feel << R"( "tempo": )"
        << tempo << R"(, "length": )" << length << R"(, "resolution": ")" << resolution << R"(", "tracks": [)";
    for (int track = 0; track < 4; ++track)
        out << (track ? ", " : "") << R"({"file": ")" << files[track] << R"(", "steps": ")" << rows[track] << '"'
            << mixes[static_cast<std::size_t>(track)] << "}";
    out << "]}";
}

struct CommandResult {
    int status = -1; // the exit status, or -1 when it did not exit normally
    std::string output; // stdout and stderr together
};

// Runs a command to its end; `timeout` ends a command that hangs.
inline CommandResult Run(std::vector<std::string> arguments, int timeoutSeconds = 10)
{
    arguments.insert(arguments.begin(), {"timeout", std::to_string(timeoutSeconds)});
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    CommandResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return result;
    }
    char chunk[4096];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;)
        result.output.append(chunk, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs the program with `arguments` and no display, no sound server and no sound device.
inline CommandResult RunHeadless(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "XDG_RUNTIME_DIR",
                                         "SDL_AUDIODRIVER=none", TAMBORO_PROGRAM});
    return Run(std::move(arguments), 30);
}

// Runs xdotool on the test display.
inline CommandResult XdoTool(std::vector<std::string> arguments, int timeoutSeconds = 10)
{
    arguments.insert(arguments.begin(), {"env", std::string("DISPLAY=") + TestDisplay(), "xdotool"});
    return Run(std::move(arguments), timeoutSeconds);
}

// The centre of each control of the main window, relative to the window, in pixels. The dialog units
// follow the font, so they are measured on the real template rather than written down.
inline QPoint ControlCentre(int id)
{
    static const std::map<int, QPoint> centres = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "e2e";
        static char* argv[] = {name, nullptr};
        platform::Application application(argc, argv);
        std::unique_ptr<platform::Dialog> dialog(platform::Dialog::CreateModeless(
            MainDialogTemplate(), [](platform::Dialog&, platform::DialogMessage, int) { return false; }));
        std::map<int, QPoint> found;
        for (const platform::ControlTemplate& control : MainDialogTemplate().controls) {
            if (control.id != IDC_STATIC)
                found[control.id] = dialog->toPixels(control.rect).center();
        }
        return found;
    }();
    return centres.at(id);
}

// What Tamboro wrote to its standard output and error.
struct ProgramOutput {
    std::string out;
    std::string err;
    bool empty() const { return out.empty() && err.empty(); }
    // Nothing but the sound output's own log of its mishaps (an under-run on a busy machine, a stream
    // given up while its server was away): lines that begin with "pulse: ".
    bool emptyButForSoundLog() const
    {
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("pulse: "))
                return false;
        }
        return out.empty();
    }
};

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The program, started from `folder` on the test display, and its main window.
// Threading: test thread only.
class Tamboro {
public:
    // Runs the built program in `folder`, or the one at `program`.
    explicit Tamboro(const TempFolder& folder, std::string program = TAMBORO_PROGRAM)
        : folder_(folder), program_(std::move(program))
    {
    }
    ~Tamboro()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Tamboro(const Tamboro&) = delete;
    Tamboro& operator=(const Tamboro&) = delete;

    // Starts it and waits for its main window to show; false when it does not. `overrides` are
    // NAME=value entries that replace the test's own; `arguments` go on its command line, and the
    // window is found by `title`.
    bool launch(const std::vector<std::string>& overrides = {}, std::vector<std::string> arguments = {},
                const std::string& title = "Tamboro 3")
    {
        auto overridden = [&](const std::string& entry) {
            for (const std::string& override : overrides) {
                if (entry.starts_with(override.substr(0, override.find('=') + 1)))
                    return true;
            }
            return entry.starts_with("DISPLAY=") || entry.starts_with("QT_QPA_PLATFORM=");
        };
        std::vector<std::string> environment(overrides);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            if (!overridden(entry))
                environment.push_back(entry);
        }
        environment.push_back(std::string("DISPLAY=") + TestDisplay());
        environment.push_back("QT_QPA_PLATFORM=xcb");
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::string program = program_;
        std::vector<char*> argv{program.data()};
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.path.c_str());
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath().c_str(), kWrite, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath().c_str(), kWrite, 0600);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = 0;
            return false;
        }
        window_ = findWindow(title, 10);
        return !window_.empty();
    }

    pid_t pid() const { return pid_; }
    const std::string& window() const { return window_; }
    // Makes this program's window titled `title` the one clicks go to, once it shows within `seconds`.
    bool takeWindow(const std::string& title, int seconds)
    {
        window_ = findWindow(title, seconds);
        return !window_.empty();
    }

    // The id of this program's visible window titled `title`, once one shows within `seconds`.
    // (xdotool search joins its conditions with "or" unless told "--all".)
    std::string findWindow(const std::string& title, int seconds) const
    {
        const auto result = XdoTool({"search", "--all", "--sync", "--onlyvisible", "--pid", std::to_string(pid_),
                                     "--name", "^" + title + "$"},
                                    seconds);
        if (result.status != 0)
            return {};
        return result.output.substr(0, result.output.find('\n'));
    }

    // This program's visible windows titled `title`, now.
    std::vector<std::string> windowsTitled(const std::string& title) const
    {
        const auto result =
            XdoTool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "^" + title + "$"});
        std::vector<std::string> windows;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty())
                windows.push_back(line);
        }
        return windows;
    }

    // The titles of all this program's visible windows.
    std::vector<std::string> visibleWindowTitles() const
    {
        const auto result = XdoTool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid_), "--name", "",
                                     "getwindowname", "%@"});
        std::vector<std::string> titles;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);)
            titles.push_back(line);
        return titles;
    }

    // Moves the pointer to each control in turn and clicks it, in one go. Without "--delay 0" xdotool
    // lingers 100 ms after a click; without the linger it returns as the click goes out, so the moment
    // it returns stands for the click.
    bool click(std::initializer_list<int> ids) const { return click(std::vector<int>(ids)); }
    bool click(const std::vector<int>& ids) const
    {
        std::vector<std::string> arguments;
        for (const int id : ids) {
            const QPoint centre = ControlCentre(id);
            arguments.insert(arguments.end(), {"mousemove", "--window", window_, std::to_string(centre.x()),
                                               std::to_string(centre.y()), "click", "--delay", "0", "1"});
        }
        return XdoTool(arguments).status == 0;
    }

    // Replaces the text of an edit box as a person would: click into it, select all, type.
    bool typeInto(int id, const std::string& text) const
    {
        const QPoint centre = ControlCentre(id);
        return XdoTool({"mousemove", "--window", window_, std::to_string(centre.x()), std::to_string(centre.y()),
                        "click", "--delay", "0", "1", "key", "ctrl+a", "type", "--", text})
                   .status == 0;
    }

    // A key press on whichever window has the keyboard focus.
    bool key(const std::string& name) const { return XdoTool({"key", "--delay", "0", name}).status == 0; }

    // The exit status once the program has ended, or nothing if it is still running after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (ended < 0 || Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
    }

    // Still running: not ended, and not a zombie waiting to be reaped either.
    bool running() const
    {
        siginfo_t info{};
        return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    ProgramOutput output() const { return {ReadWhole(outPath()), ReadWhole(errPath())}; }

private:
    std::string outPath() const { return folder_ / "tamboro.out"; }
    std::string errPath() const { return folder_ / "tamboro.err"; }

    const TempFolder& folder_;
    std::string program_;
    pid_t pid_ = 0;
    std::string window_;
};

// Onsets heard after `from` (a frame of the recording), in milliseconds after it.
inline std::vector<double> OnsetsAfter(const std::vector<float>& samples, long from)
{
    std::vector<double> times;
    for (const long onset : clickcapture::FindOnsets(samples, 0.1f, kCaptureRate / 20)) {
        if (onset >= from)
            times.push_back(static_cast<double>(onset - from) * 1000.0 / kCaptureRate);
    }
    return times;
}

// Listens from now until `count` onsets are heard or `limit` passes; the onsets heard, in ms from now.
inline std::vector<double> HeardAtLeast(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(3))
{
    clickcapture::MonitorRecorder recorder;
    if (!recorder.start(kCaptureRate))
        return {};
    const long from = recorder.framesSoFar();
    (void)clickcapture::WaitUntil([&] { return OnsetsAfter(recorder.snapshot(), from).size() >= count; }, limit);
    return OnsetsAfter(recorder.stop(), from);
}

// The clicks that check track 1's steps 2 to 16 and press Start: fifteen of sixteen steps sound, eight
// kicks a second at the default tempo.
inline std::vector<int> KickOnFifteenStepsThenStart()
{
    std::vector<int> clicks;
    for (int step = 1; step < kStepsPerRow; ++step)
        clicks.push_back(CellId(1, step));
    clicks.push_back(IDC_START);
    return clicks;
}

inline std::string Describe(const std::vector<double>& times)
{
    std::ostringstream text;
    text << "onsets (ms):";
    for (const double time : times)
        text << ' ' << static_cast<long>(time + 0.5);
    return text.str();
}

inline void Sleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

} // namespace e2e
