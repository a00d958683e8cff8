// The clients of a tmux server as TmuxHost sees them: one line of
// `list-clients` each, and the choice of the current one among them.
//
// Thread: any; pure functions of their arguments.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velkor::host {

// One client of the server that shows a session (control clients aside).
struct TmuxClient {
  long long activity = 0;  // client_activity, whole seconds
  long long created = 0;   // client_created, whole seconds
  // Wall-clock seconds of the last event tmux reported for the client (a
  // change of session), with their fraction; 0 when none was seen.
  double event = 0.0;
  pid_t pid = 0;
  std::string session, window, pane;
  pid_t pane_pid = 0;  // the process of the client's current pane
  std::string name;
};

// Parses list-clients lines in the format TmuxHost asks for, leaving out
// control clients.
std::vector<TmuxClient> parse_clients(const std::vector<std::string>& lines);

// The client whose session is the current terminal window: among the
// clients shown in the active desktop window (`in_active_window`, indices;
// all clients when it is empty), the most recently used, by its activity or
// its last event, whichever is later; on a tie (the activity counts whole
// seconds) the one attached last, then the greatest name, so that the
// choice never depends on the order of the list.
std::optional<size_t> current_client(const std::vector<TmuxClient>& clients,
                                     const std::vector<size_t>& in_active_window);

}  // namespace velkor::host
