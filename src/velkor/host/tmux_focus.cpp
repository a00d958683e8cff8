// The focus cache of TmuxHost, invalidated by tmux's notifications.
#include "velkor/host/tmux_focus.hpp"

namespace velkor::host {

bool may_move_focus(std::string_view line) {
  static constexpr std::string_view HARMLESS[] = {
      "%unlinked-window-renamed ",
      "%unlinked-window-add ",
      "%unlinked-window-close ",
      "%window-add ",
      "%window-close ",
      "%window-pane-changed ",
      "%session-window-changed ",
      "%layout-change ",
      "%pane-mode-changed ",
      "%output ",
      "%extended-output ",
      "%subscription-changed ",
      "%window-renamed ",
      "%session-renamed ",
      "%paste-buffer-changed ",
      "%paste-buffer-deleted ",
      "%message ",
      "%config-error ",
      "%pause ",
      "%continue ",
  };
  // The prefixes include their trailing space. Anything unlisted, such as %exit, invalidates the
  // cache.
  for (std::string_view prefix : HARMLESS)
    if (line.starts_with(prefix)) return false;
  return true;
}

void FocusCache::keep(const std::vector<TmuxClient>& clients, std::uint64_t asked_at) {
  // A list asked for before the latest invalidation is dropped, and any list already kept stays
  // untouched.
  if (asked_at != generation_) return;
  clients_ = clients;
  kept_at_ = asked_at;
}

const std::vector<TmuxClient>* FocusCache::clients() const {
  // kept_at_ starts at 0, the same as generation_, so only the optional tells whether anything was
  // kept yet.
  if (!clients_ || kept_at_ != generation_) return nullptr;
  return &*clients_;
}

bool kept_clients_suffice(const std::vector<TmuxClient>& clients,
                          const std::vector<size_t>& in_active_window) {
  // Two clients with neither or both in the active window do not suffice, so tmux must be asked
  // which one was used last.
  return clients.size() <= 1 || in_active_window.size() == 1;
}

}  // namespace velkor::host
