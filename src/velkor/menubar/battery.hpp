// The controller's battery in the tray: how the daemon's battery line
// reads, how the menu's controller line shows it, and the one notice when
// it runs low. The daemon reads the battery from the pad's power_supply.
//
// Thread: the functions are pure; a LowBatteryNotice is used by one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor::menubar {

// The pad's battery: its level, and whether it charges.
struct Battery {
  int percent = 0;
  bool charging = false;
  bool operator==(const Battery&) const = default;
};

// The daemon's battery line, as `daemon_line` gives it: "battery: 80 %",
// or "battery: 80 % charging". Other lines, and a level outside 0–100,
// give none.
std::optional<Battery> battery_for_line(std::string_view line);

// The controller's status with its battery: "PS5 Controller — batterie
// 80 %", "PS5 Controller — en charge"; no battery known: the name alone.
std::string with_battery(std::string_view controller, const std::optional<Battery>& battery);

// The level at or under which the person is told once.
inline constexpr int LOW_BATTERY_PERCENT = 15;
inline constexpr std::string_view LOW_BATTERY_SUMMARY = "Batterie de la manette faible";

// Tells once when the battery falls to LOW_BATTERY_PERCENT or less, and
// again only after it has charged.
class LowBatteryNotice {
 public:
  // The notice's body to show now, given the battery just read; none when
  // nothing is to be told.
  std::optional<std::string> next(const Battery& battery);

 private:
  bool told_ = false;
};

}  // namespace velkor::menubar
