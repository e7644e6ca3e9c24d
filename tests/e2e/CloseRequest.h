#pragma once

#include <string>

namespace e2e {

// Asks a window to close as a window manager does when its close box is clicked: a WM_DELETE_WINDOW
// message. Xvfb runs no window manager, so nothing else would send it. Returns false when the window
// does not take part in that protocol or the display cannot be opened.
bool SendCloseRequest(const char* display, const std::string& window);

} // namespace e2e
