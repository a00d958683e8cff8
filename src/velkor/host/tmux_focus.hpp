// FocusCache: the clients tmux listed at the last look, kept for the presses
// that follow for as long as nothing tmux reported since may have changed
// which clients there are or which session each shows. So a press costs no
// request to find its client while that stays as it was. What a client
// shows (its session's current window and pane, the pane's process) is not
// kept at all: tmux does not report every change of it (a swap-window in a
// session the control client is not attached to, a respawned pane), so it
// is read fresh, or named by the client for tmux to find (tmux_host.hpp).
//
// What tmux reports to a control client: a client that attaches, detaches
// or changes session (`%client-session-changed`, `%client-detached`),
// sessions that come and go. What it never reports is typing: which of
// several clients was used last is known only by asking, so a list of more
// than one client serves only when something else (the desktop's active
// window) tells which one is current.
//
// Thread: the daemon's one io_context thread (TmuxHost's state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velkor/host/tmux_clients.hpp"

namespace velkor::host {

// Whether the control-mode notification `line` may change which clients
// there are or which session each shows. Only notifications known to leave
// them alone (output, renames, paste buffers, modes, subscriptions,
// messages, and the windows, panes and layouts of a session) say no.
bool may_move_focus(std::string_view line);

class FocusCache {
 public:
  // A notification from the control client.
  void note(std::string_view line) {
    if (may_move_focus(line)) invalidate();
  }
  // Forgets the clients kept: the focus may have moved (a request of ours
  // that moves it, a new connection).
  void invalidate() { ++generation_; }
  // The count of invalidations so far; a list asked for at one count is kept
  // only while the count is still the same.
  std::uint64_t generation() const { return generation_; }
  // Keeps `clients`, listed by a request made at `asked_at`, unless the focus
  // may have moved since.
  void keep(const std::vector<TmuxClient>& clients, std::uint64_t asked_at);
  // The clients kept, while still valid.
  const std::vector<TmuxClient>* clients() const;

 private:
  std::uint64_t generation_ = 0;
  std::optional<std::vector<TmuxClient>> clients_;
  std::uint64_t kept_at_ = 0;
};

// Whether a kept list of `clients` can name the current client without
// asking tmux: one client or none, or exactly one shown in the desktop's
// active window (`in_active_window`, indices).
bool kept_clients_suffice(const std::vector<TmuxClient>& clients,
                          const std::vector<size_t>& in_active_window);

}  // namespace velkor::host
