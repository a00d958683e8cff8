// The battery of a controller that the kernel's driver reports (a
// power_supply under the pad's HID device: DualSense, DualShock 4, Switch
// Pro), as the daemon's battery line: "[velkor] battery: 80 %", or
// "[velkor] battery: 40 % charging". The tray shows it beside the pad.
//
// Thread: any; reads sysfs only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor::daemon {

// The line for a power_supply's `capacity` and `status` files' texts; none
// when the capacity is no level from 0 to 100.
std::optional<std::string> battery_line(std::string_view capacity, std::string_view status);

// The battery line of the controller whose SDL device path is `path`
// (/dev/input/eventN on evdev, /dev/hidrawN on HIDAPI); none when its
// driver reports no battery.
std::optional<std::string> pad_battery_line(std::string_view path);

}  // namespace velkor::daemon
