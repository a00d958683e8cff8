// Where a controller's kernel driver keeps its parts in sysfs: the HID
// device above the node SDL reads (/dev/input/eventN on evdev, /dev/hidrawN
// on HIDAPI), and what hangs under it: the event nodes the driver made,
// its battery (power_supply) and its LEDs (leds). A pad with no HID device
// under it (a uinput pad, a virtual one) has none.
//
// Thread: any; reads sysfs only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::daemon {

// The sysfs folder of the HID device above the controller node `path`;
// none for a node with no HID device above it, or a path of another kind.
// `sys` is where sysfs is mounted.
std::optional<std::filesystem::path> hid_device_folder(std::string_view path,
                                                       const std::filesystem::path& sys = "/sys");

// The event nodes (/dev/input/eventN) the driver made under the HID device
// `folder`, in no set order.
std::vector<std::string> hid_event_nodes(const std::filesystem::path& folder);

}  // namespace velkor::daemon
