// The clients of a tmux server: their list-clients lines read, and the
// current one chosen.
#include "velkor/host/tmux_clients.hpp"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "velkor/host/tmux_control.hpp"

namespace velkor::host {

std::vector<TmuxClient> parse_clients(const std::vector<std::string>& lines) {
  std::vector<TmuxClient> out;
  for (const std::string& line : lines) {
    std::vector<std::string> f = tmux_control::fields(line, 9);
    // Lines with fewer than nine fields are dropped; field 0 is the control-client flag, so only
    // "1" is left out and any other value counts as a shown client.
    if (f.size() < 9 || f[0] == "1") continue;  // control clients show nothing
    // A number field that does not parse reads as 0 through atoll; `event` is left at 0.0 here.
    out.push_back(TmuxClient{.activity = std::atoll(f[1].c_str()),
                             .created = std::atoll(f[2].c_str()),
                             .pid = static_cast<pid_t>(std::atol(f[3].c_str())),
                             .session = f[4],
                             .window = f[5],
                             .pane = f[6],
                             .pane_pid = static_cast<pid_t>(std::atol(f[7].c_str())),
                             .name = f[8]});
  }
  return out;
}

std::optional<size_t> current_client(const std::vector<TmuxClient>& clients,
                                     const std::vector<size_t>& in_active_window) {
  std::vector<size_t> candidates = in_active_window;
  // An empty `in_active_window` lets every client compete.
  if (candidates.empty())
    for (size_t i = 0; i < clients.size(); ++i) candidates.push_back(i);
  std::optional<size_t> best;
  for (size_t i : candidates) {
    // An index past the list is skipped, so a stale index never reads out of range.
    if (i >= clients.size()) continue;
    if (!best) {
      best = i;
      continue;
    }
    const TmuxClient& a = clients[i];
    const TmuxClient& b = clients[*best];
    // With activity 100 and event 100.4, a client counts as 100.4 and beats another with activity
    // 100 and no event.
    const double a_recent = std::max(static_cast<double>(a.activity), a.event);
    const double b_recent = std::max(static_cast<double>(b.activity), b.event);
    // Recency first, then created, then name; the strict > keeps the earlier best only when all
    // three are equal.
    if (std::tie(a_recent, a.created, a.name) > std::tie(b_recent, b.created, b.name)) best = i;
  }
  return best;
}

}  // namespace velkor::host
