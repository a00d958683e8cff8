// The desktop window that shows a terminal client: whether it is the active
// window, and bringing it to the front. The window is the one whose process
// is the client process or its nearest ancestor (a terminal emulator runs the
// client as its child).
//
// Thread: the daemon's one thread. Each call is a few short requests to the
// local display server over the daemon's kept connection and never waits for
// the window manager. An X error (a window that has just gone) throws
// ApiCallError; it never ends the process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace velkor::host::terminal_window {

// Whether a desktop is there to ask (on X11: the display opens).
bool desktop_available();

// Whether the active window belongs to `client_pid` or one of its ancestors.
// True when the desktop does not tell which window is active.
bool is_active(pid_t client_pid);

// The clients (indices into `client_pids`) whose terminal window is the
// active window: those for which the active window's process is the nearest
// in their ancestry (several when one terminal process shows them all).
// Empty when there is no desktop, no window manager tells, or none matches.
std::vector<size_t> clients_in_active_window(const std::vector<pid_t>& client_pids);

// Asks the window manager to activate the window of `client_pid` or of its
// nearest ancestor, as a pager would (not as an application stealing the
// focus). Returns false when no such window is found. The window found is
// kept per client and checked again at each use.
bool bring_to_front(pid_t client_pid);

}  // namespace velkor::host::terminal_window
