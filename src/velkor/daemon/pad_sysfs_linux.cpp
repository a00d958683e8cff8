// A controller's HID device in sysfs, from its event or hidraw node.
#include <system_error>

#include "velkor/daemon/pad_sysfs.hpp"

namespace velkor::daemon {
namespace fs = std::filesystem;

std::optional<fs::path> hid_device_folder(std::string_view path, const fs::path& sys) {
  const fs::path node = fs::path(path).filename();
  fs::path folder;
  if (path.starts_with("/dev/input/event")) {
    // eventN's device is its input device; that one's, the HID device.
    folder = sys / "class/input" / node / "device/device";
  } else if (path.starts_with("/dev/hidraw")) {
    folder = sys / "class/hidraw" / node / "device";
  } else {
    return std::nullopt;
  }
  // Only a HID device has a report descriptor (a uinput pad's input device
  // hangs under no device at all).
  std::error_code ec;
  if (!fs::exists(folder / "report_descriptor", ec)) return std::nullopt;
  return folder;
}

std::vector<std::string> hid_event_nodes(const fs::path& folder) {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (const auto& input : fs::directory_iterator(folder / "input", ec)) {
    std::error_code inner;
    for (const auto& entry : fs::directory_iterator(input.path(), inner)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("event")) nodes.push_back("/dev/input/" + name);
    }
  }
  return nodes;
}

}  // namespace velkor::daemon
