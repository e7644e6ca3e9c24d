#include "CloseRequest.h"

// Xlib's macros (None, Status, Bool) clash with Qt and GoogleTest, so it stays in this file.
#include <X11/Xlib.h>

#include <algorithm>

namespace e2e {

bool SendCloseRequest(const char* display, const std::string& window)
{
    Display* connection = XOpenDisplay(display);
    if (connection == nullptr)
        return false;
    const Window target = std::stoul(window);
    const Atom protocols = XInternAtom(connection, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(connection, "WM_DELETE_WINDOW", False);

    // A window manager sends the message only to a window that lists it among its protocols.
    Atom* listed = nullptr;
    int count = 0;
    const bool takesPart = XGetWMProtocols(connection, target, &listed, &count) != 0 &&
                           std::find(listed, listed + count, deleteWindow) != listed + count;
    if (listed != nullptr)
        XFree(listed);

    bool sent = false;
    if (takesPart) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(connection, target, False, NoEventMask, &event) != 0;
        XSync(connection, False);
    }
    XCloseDisplay(connection);
    return sent;
}

} // namespace e2e
