// Hot-plug notices of controller nodes that the daemon's own watch has read
// and SDL may not have yet.
//
// SDL follows hot-plugs on a watch of its own (a udev monitor, or inotify on
// /dev/input), separate from ControllerWatch's: the kernel gives each its own
// copy of a notice, in no promised order. Ours can wake the loop, whose pass
// pumps SDL, before SDL's copy has arrived; if no later notice comes, SDL's
// copy would then sit unread while the loop sleeps, and the plug would go
// unseen. So a notice stays pending, and the loop keeps passing at its gap,
// until SDL's list of joysticks agrees with it (by device path: an added
// node is listed, a removed one is not; the watch counts the event nodes of
// a pad that SDL lists by its hidraw node, through HIDAPI, as listed), or
// until HOTPLUG_PATIENCE_SECONDS have passed, for a node SDL leaves alone (a
// device that is no controller).
//
// Thread: the loop's thread. Pure: the times are given.
#pragma once

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velkor::daemon {

// How long a notice that SDL's list never agrees with keeps the loop passing.
inline constexpr double HOTPLUG_PATIENCE_SECONDS = 2.0;
// The folder of the event nodes SDL reads controllers from.
inline constexpr std::string_view INPUT_FOLDER = "/dev/input/";

// A controller's event node (/dev/input/eventN) added or removed.
struct HotplugNotice {
  std::string node;
  bool added = false;
  bool operator==(const HotplugNotice&) const = default;
};

// The notice in one udev message of the `input` subsystem, when it is about
// a node that SDL may list: an event node added with ID_INPUT_JOYSTICK=1, or
// with no ID_INPUT class at all (SDL then guesses from the device's
// capabilities), or any event node removed. `id_input` and
// `id_input_joystick` are the properties' values, null when absent.
std::optional<HotplugNotice> udev_notice(std::string_view action, const char* devnode,
                                         const char* id_input, const char* id_input_joystick);

// The notice in one inotify event on /dev/input, as SDL reads it: an event
// node created, moved in or given new attributes (added), deleted or moved
// out (removed).
std::optional<HotplugNotice> inotify_notice(std::string_view name, unsigned mask);

class PendingHotplugs {
 public:
  // Records a notice read at `now` (monotonic seconds). A removal replaces
  // the pending adds of its node.
  void notice(HotplugNotice notice, double now);
  // Drops the notices that SDL's list agrees with, given the device paths
  // SDL lists now, and those older than the patience. The notices of one
  // node settle in the order they came: a removal and a new add of the
  // same node (the kernel reuses numbers) need SDL to have let the node go
  // before the add can agree.
  void settle(const std::set<std::string, std::less<>>& listed, double now);
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    HotplugNotice notice;
    double at = 0.0;
  };
  std::deque<Entry> entries_;
};

}  // namespace velkor::daemon
