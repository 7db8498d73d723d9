/*
 * Acts as two separate X clients, each with a connection of its own: one interns the atoms and
 * then blocks, the other sends a single close message and disconnects.
 */
#include "WindowCloser.h"

#include <X11/Xlib.h>
#include <unistd.h>

std::string holdWindowManagerAtoms()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return "cannot open the X display";

    for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS" })
        XInternAtom (display, name, False);
    XSync (display, False);

    // pause() returns after a handled signal, so the loop is what keeps the connection open.
    for (;;)
        pause();
}

std::string askWindowToClose (unsigned long windowId)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return "cannot open the X display";

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) windowId;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    // 32 makes the payload count as longs, matching the l[] fields filled below.
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    const auto sent = XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    // Nonzero means only that the event could be encoded, not that the window closed.
    return sent != 0 ? std::string() : "cannot send to window " + std::to_string (windowId);
}
