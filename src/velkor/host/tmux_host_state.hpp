// The state TmuxHost shares between its connection (tmux_connection.cpp),
// its operations (tmux_host.cpp) and its bells (tmux_alerts.cpp). Internal
// to those files.
//
// Thread: the daemon's one io_context thread.
#pragma once

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/host/active_window_watch.hpp"
#include "velkor/host/terminal_host.hpp"
#include "velkor/host/tmux_focus.hpp"
#include "velkor/host/tmux_server.hpp"

namespace velkor::host {

// One control client and its stream (tmux_connection.cpp).
struct Connection;

struct TmuxHostState {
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
  // Who hears the windows that rang (tmux_alerts.cpp), called with each
  // report of the subscription once reviewed; the reader hands each report
  // to `reported`.
  AlertsChanged alerts_changed;
  std::function<void(std::vector<Alert>)> reported;
  // The report that waits for its review, and whether a review runs.
  std::optional<std::vector<Alert>> report;
  bool reviewing = false;
  // Hears the desktop's active window while a window waits.
  std::unique_ptr<ActiveWindowWatch> active_watch;
  // Run each time a control client is attached (it subscribes).
  std::function<void()> on_attach;
  // Whether the line saying that tmux refuses the subscription was written,
  // and the one saying that it refuses our hooks.
  bool alerts_refusal_said = false;
  bool hooks_refusal_said = false;
  // Whether our hooks are set on the server (tmux_alerts.hpp): the host
  // removes them when it closes.
  bool hooked = false;
  // The last report as the daemon heard it: the windows that wait for a
  // person.
  std::vector<Alert> waiting;
  // The clients listed at the last look, while the focus stays put.
  FocusCache focus;
  // The shells a pane may run, asked once per connection.
  std::optional<std::vector<std::string>> shells;
};

// `word` as one word in tmux's command syntax (single quotes); throws
// ApiCallError for a word that cannot be passed so (tmux_host.cpp).
std::string tmux_word(std::string_view word);

}  // namespace velkor::host
