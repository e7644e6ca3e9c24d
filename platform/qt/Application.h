#pragma once

#include "platform/WindowServices.h"

#include <QApplication>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The UI thread's application object. Creating it installs the window services that show other
// threads' boxes on this thread.
class Application {
public:
    // With `cannotStart`, a window system that cannot start (no display, or one that does not answer)
    // prints that one line on standard error instead of Qt's abort, and the process exits with status 1.
    explicit Application(int& argc, char** argv, std::string cannotStart = {});
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

private:
    std::unique_ptr<QApplication> app_;
    WindowServices previous_;
};

// Handles what is pending, waiting for at least one event when nothing is; the caller re-tests its
// own flags after every return.
void WaitForEvents();
// Handles events, other threads' boxes among them, until `done` holds.
void ProcessEventsUntil(const std::function<bool()>& done);
// Makes the waiting loop return so that it re-tests its flags.
void PostQuit();

struct FileFilter {
    std::string name;    // what the list shows
    std::string pattern; // matched without regard to case; several are separated by spaces
};

// An open-file dialog that accepts only existing files. The full path, or nothing when cancelled.
// `selected`, when given, is told each file selected in the list as the selection moves.
std::optional<std::string> OpenFileDialog(Dialog* owner, const std::vector<FileFilter>& filters,
                                          const std::function<void(const std::string& path)>& selected = {});

// A folder chooser that accepts only an existing folder. Its full path, or nothing when cancelled.
std::optional<std::string> OpenFolderDialog(Dialog* owner, const std::string& title);

// A check box a save-file dialog shows below its list: its label, its state (given, and as the user
// left it when the dialog is accepted) and the filters (by index) it applies to, every one when empty;
// while another is chosen it is greyed.
struct SaveFileOption {
    std::string label;
    bool checked = false;
    std::vector<std::size_t> filters;
};

// A save-file dialog. A name typed without a suffix gets the chosen filter's ("*.flac" gives "flac").
// The full path, or nothing when cancelled.
std::optional<std::string> SaveFileDialog(Dialog* owner, const std::vector<FileFilter>& filters,
                                          SaveFileOption* option = nullptr);

// How far a long task has got, and whether the user asked it to stop: the task writes `fraction` (0 to
// 1) and reads `cancelled`; the UI thread the other way round.
struct TaskProgress {
    std::atomic<double> fraction = 0;
    std::atomic<bool> cancelled = false;
};

// Runs `task` on a worker thread while a progress dialog owned by `owner` shows how far it has got, with
// a Cancel button that sets `cancelled`. Meanwhile the windows keep painting and their other threads'
// requests are answered; the owner takes no input. Returns once the task has returned.
void RunWithProgress(Dialog* owner, const std::string& title, const std::string& label,
                     const std::function<void(TaskProgress&)>& task);

// "*.WAV" → "*.[wW][aA][vV]": a wildcard that matches whatever the case of the file name.
std::string CaseInsensitiveWildcard(const std::string& pattern);

} // namespace platform
