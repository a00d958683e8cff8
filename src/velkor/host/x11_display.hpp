// The daemon's one connection to the X display, shared by the terminal
// window lookups and the synthetic keys.
//
// Xlib's default handlers end the process on any error (a window that went
// away between two requests, an X server that restarted). Here the first use
// installs handlers that never end it: a protocol error is recorded and
// thrown by `check` as x11::Error; an I/O error marks the connection broken,
// `check` throws, and the next `display()` opens a new one.
//
// Thread: the daemon's one thread. The handlers are process-wide.
#pragma once

#include <stdexcept>

// Xlib's own type, declared without its header (whose macros clash with
// other code).
struct _XDisplay;

namespace velkor::host::x11 {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The kept connection to the display that DISPLAY names, opened at first
// use and again after it broke or DISPLAY changed; null when DISPLAY is unset
// or the display cannot be opened.
_XDisplay* display();

// Whether the server has closed the connection `d` (it ended or restarted):
// its socket reads as ended. Looked at before a connection is used, so that a
// server gone while the daemon was idle costs no failed request (after which
// Xlib may leave the connection locked).
bool hung_up(_XDisplay* d);

// Clears the error recorded so far, before a group of requests.
void begin();

// Makes a round trip so that every error of the requests since `begin` has
// come in, then throws Error (naming `what`) for the first of them, or for a
// connection that broke meanwhile.
void check(const char* what);

}  // namespace velkor::host::x11
