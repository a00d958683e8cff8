// A StatusNotifierWatcher on the session bus, as a desktop panel runs one:
// status items register with it, and a test then reads them over D-Bus like
// a panel does. Also small helpers to read an item's properties and its
// com.canonical.dbusmenu menu, and to click its entries.
//
// Thread: the watcher serves the bus on a thread of its own; its methods and
// the helpers are safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/recording_service.hpp"

namespace velkor::test {

// A registered status item: its bus name and object path.
struct StatusItem {
  std::string bus_name;
  std::string path;
};

class StatusNotifierWatcher : public RecordingService<StatusItem> {
 public:
  // Owns org.kde.StatusNotifierWatcher on the session bus and reports a
  // host as registered. Throws std::runtime_error when the bus or the name
  // cannot be had.
  StatusNotifierWatcher();

  // The items registered so far, in order.
  std::vector<StatusItem> items() const { return recorded(); }
};

// A menu entry as com.canonical.dbusmenu's GetLayout gives it.
struct PanelMenuEntry {
  int id = 0;
  std::string label;
  bool separator = false;
  bool enabled = true;
  bool visible = true;
};

// A text property of the item's org.kde.StatusNotifierItem interface
// (strings and object paths); nothing when it cannot be read.
std::optional<std::string> item_property(const StatusItem& item, const std::string& name);

// The top level of the item's menu, read from its "Menu" object. Throws
// std::runtime_error when the menu cannot be read.
std::vector<PanelMenuEntry> read_menu(const StatusItem& item);

// Sends the "clicked" event to entry `id` of the item's menu. With
// `ends_app`, the entry ends the app, which may leave the bus before its
// answer does: a missing answer then passes.
void click_menu_entry(const StatusItem& item, int id, bool ends_app = false);

// A dbusmenu label as a panel shows it: "__" shows as "_", any other "_"
// marks the access key and is not shown.
std::string shown_label(const std::string& label);

// The entries as one line, for comparisons that read well when they fail:
// "label" (as shown) for an enabled entry, "label (disabled)", "---" for a separator,
// joined by " | "; hidden entries are left out.
std::string describe(const std::vector<PanelMenuEntry>& entries);

// The item's menu as `describe` writes it; the error's text when the menu
// cannot be read.
std::string describe_menu(const StatusItem& item);

}  // namespace velkor::test
