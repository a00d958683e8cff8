// A pad's lightbar through the kernel's LED class files.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "velkor/daemon/pad_led.hpp"
#include "velkor/daemon/pad_sysfs.hpp"

namespace velkor::daemon {
namespace fs = std::filesystem;
namespace {

// A file that cannot be opened or holds no line gives none here, so callers can tell it apart from
// a read that succeeded.
std::optional<std::string> first_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  return line;
}

// Asks the kernel through access(2), so a file the daemon's user may not write is passed over.
bool writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace

std::optional<fs::path> writable_lightbar(std::string_view path) {
  const std::optional<fs::path> device = hid_device_folder(path);
  if (!device) return std::nullopt;
  std::error_code ec;
  for (const auto& led : fs::directory_iterator(*device / "leds", ec)) {
    // Only a multicolour LED, whose name holds ":rgb:" as in `input5:rgb:indicator`, is
    // considered; other LEDs under the device are skipped, and the first writable match wins.
    if (led.path().filename().string().find(":rgb:") == std::string::npos) continue;
    if (writable(led.path() / "multi_intensity") && writable(led.path() / "brightness"))
      return led.path();
  }
  return std::nullopt;
}

std::optional<LedState> read_led(const fs::path& folder) {
  std::optional<std::string> intensity = first_line(folder / "multi_intensity");
  std::optional<std::string> brightness = first_line(folder / "brightness");
  if (!intensity || !brightness) return std::nullopt;
  return LedState{std::move(*intensity), std::move(*brightness)};
}

bool write_led(const fs::path& folder, const LedState& state) {
  // The intensities first: the driver shows them when the brightness is set.
  for (const auto& [file, text] : {std::pair{"multi_intensity", &state.intensity},
                                   std::pair{"brightness", &state.brightness}}) {
    // Each file is opened anew and flushed before the check, so a write the driver refuses shows
    // as a failure. When the brightness write fails, the intensities already written stay.
    std::ofstream out(folder / file);
    out << *text << '\n';
    out.flush();
    if (!out) return false;
  }
  return true;
}

std::optional<LedState> led_colour(std::string_view multi_index, std::uint32_t rgb,
                                   std::string_view max_brightness) {
  std::istringstream names{std::string(multi_index)};
  std::string name;
  std::string intensity;
  int found = 0;
  while (names >> name) {
    // Each name picks its byte of 0xRRGGBB: with "red green blue" and 0x3366FF the text is "51 102
    // 255", and with "blue red green" it is "255 51 102". Any other name gives none.
    int shift = name == "red" ? 16 : name == "green" ? 8 : name == "blue" ? 0 : -1;
    if (shift < 0) return std::nullopt;
    if (!intensity.empty()) intensity += ' ';
    intensity += std::to_string((rgb >> shift) & 0xFF);
    ++found;
  }
  if (found != 3) return std::nullopt;
  // The brightness is the maximum text as read, so the intensities alone set the colour.
  return LedState{intensity, std::string(max_brightness)};
}

std::optional<LedState> led_colour(const fs::path& folder, std::uint32_t rgb) {
  const std::optional<std::string> index = first_line(folder / "multi_index");
  const std::optional<std::string> max = first_line(folder / "max_brightness");
  if (!index || !max) return std::nullopt;
  return led_colour(*index, rgb, *max);
}

}  // namespace velkor::daemon
