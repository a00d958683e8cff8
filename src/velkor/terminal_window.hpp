// The desktop window that shows a terminal client: whether it is the active
// window, and bringing it to the front. The window is the one whose process
// is the client process or its nearest ancestor (a terminal emulator runs the
// client as its child).
//
// Thread: the daemon's one thread. Each call is a few short requests to the
// local display server and never waits for the window manager.
#pragma once

#include <sys/types.h>

namespace velkor::host::terminal_window {

// Whether a desktop is there to ask (on X11: the display opens).
bool desktop_available();

// Whether the active window belongs to `client_pid` or one of its ancestors.
// True when the desktop does not tell which window is active.
bool is_active(pid_t client_pid);

// Asks the window manager to activate the window of `client_pid` or of its
// nearest ancestor, as a pager would (not as an application stealing the
// focus). Returns false when no such window is found.
bool bring_to_front(pid_t client_pid);

}  // namespace velkor::host::terminal_window
