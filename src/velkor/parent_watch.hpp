// The parent watch: a daemon whose supervising parent ends, ends at once,
// whatever its loop is waiting for (a reply from tmux, a time-out, tmux
// itself). The watch is a process descriptor of the parent (pidfd) on the
// daemon's asio loop; it fires when the parent exits.
//
// Thread and loop: the daemon's single io_context thread.
#pragma once

#include <asio/io_context.hpp>

namespace velkor::daemon {

// Watches `parent_pid` (not 0) on `io`: once it has exited, or at once when
// it is already gone (no longer the parent), writes "[velkor] menu bar app
// gone — exiting" and ends the process with status 0. Where the system
// offers no process descriptor, a look at the parent every 0.1 s does it.
void watch_parent(asio::io_context& io, int parent_pid);

}  // namespace velkor::daemon
