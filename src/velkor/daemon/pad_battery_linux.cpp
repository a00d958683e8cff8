// The controller's battery from sysfs: the power_supply folders under the
// HID device above the pad's event or hidraw node.
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "velkor/daemon/pad_battery.hpp"
#include "velkor/daemon/pad_sysfs.hpp"
#include "velkor/output.hpp"

namespace velkor::daemon {
namespace {
namespace fs = std::filesystem;

// Reads only the first line, without its newline; a file that cannot be opened or is empty gives
// an empty string, which no check below accepts.
std::string first_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

std::optional<std::string> battery_line(std::string_view capacity, std::string_view status) {
  int percent = -1;
  const auto [end, error] =
      std::from_chars(capacity.data(), capacity.data() + capacity.size(), percent);
  // The whole text must parse and lie in range: "80" gives 80, while "", "8a" or "150" give none.
  if (error != std::errc() || end != capacity.data() + capacity.size() || percent < 0 ||
      percent > 100)
    return std::nullopt;
  std::string line = std::string(LINE_PREFIX) + "battery: " + std::to_string(percent) + " %";
  // Only the exact status "Charging" adds a word; "Discharging" or "Full" leave the level alone.
  if (status == "Charging") line += " charging";
  return line;
}

std::optional<std::string> pad_battery_line(std::string_view path) {
  const std::optional<fs::path> device = hid_device_folder(path);
  if (!device) return std::nullopt;
  std::error_code ec;
  // The error_code form turns a missing power_supply folder into an empty range instead of an
  // exception; the first Battery entry with a valid level wins.
  for (const auto& supply : fs::directory_iterator(*device / "power_supply", ec)) {
    if (first_line(supply.path() / "type") != "Battery") continue;
    if (auto line = battery_line(first_line(supply.path() / "capacity"),
                                 first_line(supply.path() / "status")))
      return line;
  }
  return std::nullopt;
}

}  // namespace velkor::daemon
