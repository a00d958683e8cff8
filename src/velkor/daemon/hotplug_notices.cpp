// Hot-plug notices: which ones concern a controller's node, and when SDL has
// caught up with them.
#include "velkor/daemon/hotplug_notices.hpp"

#include <sys/inotify.h>

#include <algorithm>
#include <cstring>

namespace velkor::daemon {
namespace {

// "eventN": the nodes SDL reads controllers from.
bool is_event_name(std::string_view name) {
  constexpr std::string_view PREFIX = "event";
  if (!name.starts_with(PREFIX) || name.size() == PREFIX.size()) return false;
  name.remove_prefix(PREFIX.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<HotplugNotice> udev_notice(std::string_view action, const char* devnode,
                                         const char* id_input, const char* id_input_joystick) {
  if (devnode == nullptr) return std::nullopt;
  const std::string_view node = devnode;
  if (!node.starts_with(INPUT_FOLDER) || !is_event_name(node.substr(INPUT_FOLDER.size())))
    return std::nullopt;
  if (action == "remove") return HotplugNotice{std::string(node), false};
  if (action != "add") return std::nullopt;
  const bool joystick = id_input_joystick != nullptr && std::strcmp(id_input_joystick, "1") == 0;
  if (!joystick && id_input != nullptr) return std::nullopt;
  return HotplugNotice{std::string(node), true};
}

std::optional<HotplugNotice> inotify_notice(std::string_view name, unsigned mask) {
  if (!is_event_name(name)) return std::nullopt;
  std::string node = std::string(INPUT_FOLDER) + std::string(name);
  if (mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) return HotplugNotice{std::move(node), true};
  if (mask & (IN_DELETE | IN_MOVED_FROM)) return HotplugNotice{std::move(node), false};
  return std::nullopt;
}

void PendingHotplugs::notice(HotplugNotice notice, double now) {
  // A node that goes ends whatever SDL would make of its earlier news when
  // it reads them late (it finds no node to open): only the removal counts.
  // devtmpfs resets a node's attributes just before removing it, which an
  // inotify watch reports as news of the node.
  if (!notice.added) {
    std::erase_if(entries_,
                  [&](const Entry& e) { return e.notice.added && e.notice.node == notice.node; });
  }
  // The same news of the same node again (a node's attributes set after its
  // creation) renews the patience instead of adding an entry.
  auto same_node = std::find_if(entries_.rbegin(), entries_.rend(),
                                [&](const Entry& e) { return e.notice.node == notice.node; });
  if (same_node != entries_.rend() && same_node->notice.added == notice.added) {
    same_node->at = now;
    return;
  }
  entries_.push_back({std::move(notice), now});
}

void PendingHotplugs::settle(const std::set<std::string, std::less<>>& listed, double now) {
  std::set<std::string, std::less<>> waiting;  // nodes with an earlier notice still pending
  for (auto it = entries_.begin(); it != entries_.end();) {
    const HotplugNotice& notice = it->notice;
    const bool agrees =
        !waiting.contains(notice.node) && listed.contains(notice.node) == notice.added;
    if (agrees || now - it->at >= HOTPLUG_PATIENCE_SECONDS) {
      it = entries_.erase(it);
      continue;
    }
    waiting.insert(notice.node);
    ++it;
  }
}

}  // namespace velkor::daemon
