// A controller's HID device in sysfs, found from the node SDL reads, and
// the event nodes under it: over a sysfs tree laid out as the kernel lays
// out a DualSense's (hid-playstation), beside a uinput pad's. And the texts
// that give its lightbar a colour.
#include "velkor/daemon/pad_sysfs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "velkor/daemon/pad_led.hpp"

namespace velkor::daemon {
namespace {
namespace fs = std::filesystem;

TEST(PadSysfs, FindsTheHidDeviceFromEitherNodeAndItsEventNodes) {
  test::TempDir sys("sys");
  const fs::path hid = sys.path() / "devices/virtual/misc/uhid/0005:054C:0CE6.0001";
  sys.write(fs::relative(hid / "report_descriptor", sys.path()), "");
  for (const char* input : {"input/input7/event5", "input/input8/event6", "hidraw/hidraw2"})
    fs::create_directories(hid / input);
  fs::create_directories(sys.path() / "devices/virtual/input/input9/event9");
  fs::create_directories(sys.path() / "class/input");
  fs::create_directories(sys.path() / "class/hidraw");
  fs::create_directory_symlink(hid / "input/input7/event5", sys.path() / "class/input/event5");
  fs::create_directory_symlink(hid / "hidraw/hidraw2", sys.path() / "class/hidraw/hidraw2");
  // An event node's `device` is its input device, whose `device` is the HID
  // device; a uinput pad's input device hangs under nothing.
  fs::create_directory_symlink(hid / "input/input7", hid / "input/input7/event5/device");
  fs::create_directory_symlink(hid, hid / "input/input7/device");
  fs::create_directory_symlink(hid, hid / "hidraw/hidraw2/device");
  const fs::path uinput = sys.path() / "devices/virtual/input/input9";
  fs::create_directory_symlink(uinput / "event9", sys.path() / "class/input/event9");
  fs::create_directory_symlink(uinput, uinput / "event9/device");

  struct Case {
    const char* path;
    bool found;
  };
  const Case cases[] = {
      {"/dev/input/event5", true},  {"/dev/hidraw2", true},    {"/dev/input/event9", false},
      {"/dev/input/event4", false}, {"/dev/input/js0", false}, {"virtual", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<fs::path> found = hid_device_folder(c.path, sys.path());
    ASSERT_EQ(found.has_value(), c.found);
    if (found) EXPECT_TRUE(fs::equivalent(*found, hid));
  }

  std::vector<std::string> nodes = hid_event_nodes(hid);
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/input/event5", "/dev/input/event6"}));
  EXPECT_TRUE(hid_event_nodes(uinput).empty());
}

TEST(PadLed, ColourInTheOrderTheDriverNames) {
  struct Case {
    const char* index;
    std::optional<std::string> intensity;
  };
  const Case cases[] = {
      {"red green blue", "255 96 0"},
      {"blue green red", "0 96 255"},
      {"red green", std::nullopt},
      {"red green blue white", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const std::optional<LedState> state = led_colour(c.index, 0xFF6000, "255");
    ASSERT_EQ(state.has_value(), c.intensity.has_value());
    if (!state) continue;
    EXPECT_EQ(state->intensity, *c.intensity);
    EXPECT_EQ(state->brightness, "255");
  }
}

}  // namespace
}  // namespace velkor::daemon
