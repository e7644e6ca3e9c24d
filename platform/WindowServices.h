#pragma once

#include <functional>
#include <string>

namespace platform {

class Dialog; // a window built from a dialog template; see platform/qt/Dialog.h

// What a user may answer to "Save changes to ...?".
enum class SaveChoice { Save, Discard, Cancel };

// The window operations that code below the user interface calls, from any thread.
// The window toolkit installs the real ones at start-up; tests install their own to intercept boxes.
// Until something is installed, boxes go to standard error.
struct WindowServices {
    // A modal box with an OK button, owned by `owner` when given; returns once it is dismissed.
    std::function<void(Dialog* owner, const std::string& text, const std::string& title)> messageBox;
    // A modal question with Save, Discard and Cancel, owned by `owner`; Esc answers Cancel.
    std::function<SaveChoice(Dialog* owner, const std::string& text, const std::string& title)> askToSave;
};

// Call before any thread that uses the services starts. Returns the services it replaced.
WindowServices InstallWindowServices(WindowServices services);

void ShowMessageBox(Dialog* owner, const std::string& text, const std::string& title);
SaveChoice AskToSave(Dialog* owner, const std::string& text, const std::string& title);

} // namespace platform
