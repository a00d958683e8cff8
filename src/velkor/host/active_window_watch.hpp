// Hears the desktop's active window change, so that the daemon learns the
// moment the person comes back to a terminal instead of asking again and
// again.
//
// On X11 the watch holds a connection of its own to the display, on which it
// hears the root window's _NET_ACTIVE_WINDOW change (what an EWMH window
// manager sets at each change of focus); the kept connection of
// x11_display.hpp stays for requests, whose replies would otherwise hide
// these events from the loop.
//
// Thread: the daemon's one io_context thread; `changed` runs there, never
// after the watch is destroyed.
#pragma once

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>

namespace velkor::host {

class ActiveWindowWatch {
 public:
  virtual ~ActiveWindowWatch() = default;
};

// Runs `changed` after each change of the active window (several changes
// read at once run it once) for as long as the returned watch lives. Null
// where no desktop can be heard (no X display). A display that goes away
// ends the watch quietly.
std::unique_ptr<ActiveWindowWatch> watch_active_window(const asio::any_io_executor& executor,
                                                       std::function<void()> changed);

}  // namespace velkor::host
