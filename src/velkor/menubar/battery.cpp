// The controller's battery in the tray: its line, its text and its notice.
#include "velkor/menubar/battery.hpp"

#include <charconv>

namespace velkor::menubar {

std::optional<Battery> battery_for_line(std::string_view line) {
  constexpr std::string_view PREFIX = "battery: ";
  if (!line.starts_with(PREFIX)) return std::nullopt;
  line.remove_prefix(PREFIX.size());
  Battery battery;
  // from_chars reads only the leading digits. A "-" yields a negative value that the range test
  // then refuses, and no digits at all sets an error.
  const auto [end, error] =
      std::from_chars(line.data(), line.data() + line.size(), battery.percent);
  if (error != std::errc() || battery.percent < 0 || battery.percent > 100) return std::nullopt;
  // Only the text after the digits is left, and it must match exactly: "battery: 80 % charging"
  // leaves " % charging" and so charging; "battery: 80%" leaves "%" and gives none.
  const std::string_view rest(end, static_cast<size_t>(line.data() + line.size() - end));
  if (rest == " % charging") {
    battery.charging = true;
  } else if (rest != " %") {
    return std::nullopt;
  }
  return battery;
}

std::string with_battery(std::string_view controller, const std::optional<Battery>& battery) {
  std::string text(controller);
  if (!battery) return text;
  // While charging, the text gives no level.
  if (battery->charging) return text + " — en charge";
  return text + " — batterie " + std::to_string(battery->percent) + " %";
}

// Only a charging reading clears told_. Readings of 16, 15, 10, charging, then 14 give none, a
// notice, none, none, and then a notice again.
std::optional<std::string> LowBatteryNotice::next(const Battery& battery) {
  if (battery.charging) {
    told_ = false;
    return std::nullopt;
  }
  // The test is at or under the limit, so exactly 15 already tells.
  if (told_ || battery.percent > LOW_BATTERY_PERCENT) return std::nullopt;
  told_ = true;
  return "Il reste " + std::to_string(battery.percent) + " % à ta manette : pense à la recharger.";
}

}  // namespace velkor::menubar
