// The state TmuxHost shares between its connection (tmux_connection.cpp)
// and its operations (tmux_host.cpp). Internal to those two files.
//
// Thread: the daemon's one io_context thread.
#pragma once

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velkor/tmux_focus.hpp"
#include "velkor/tmux_host.hpp"

namespace velkor::host {

// One control client and its stream (tmux_connection.cpp).
struct Connection;

struct TmuxHost::State {
  asio::any_io_executor executor;
  TmuxServer server;
  std::shared_ptr<Connection> connection;  // null while not connected
  bool closing = false;
  // The process of the client that was current at the last look.
  pid_t client_pid = 0;
  // Client name → wall-clock seconds (with their fraction) of the last
  // event tmux reported for it (a change of session), finer than
  // client_activity's whole seconds.
  std::map<std::string, double> client_events;
  // The clients listed at the last look, while the focus stays put.
  FocusCache focus;
  // The shells a pane may run, asked once per connection.
  std::optional<std::vector<std::string>> shells;
};

}  // namespace velkor::host
