// post_key: the key-code tables, the errors a user would see, and a key
// really going down and up on a private X server (Xvfb with XTest). The
// uinput keyboard's keys are read back in the kernel tier.
#include "velkor/daemon/post_key.hpp"

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on
#include <linux/input-event-codes.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/private_xvfb.hpp"
#include "support/scoped_env.hpp"

namespace velkor::daemon {
namespace {

// The settings' key codes and the keys of the same places on an X keyboard and in evdev.
struct KeyPlace {
  int code;
  unsigned long keysym;
  unsigned short evdev;
};
constexpr KeyPlace SAME_PLACES[] = {
    {0x00, XK_a, KEY_A},        {0x24, XK_Return, KEY_ENTER},       {0x31, XK_space, KEY_SPACE},
    {0x35, XK_Escape, KEY_ESC}, {0x3B, XK_Control_L, KEY_LEFTCTRL}, {0x7A, XK_F1, KEY_F1},
    {0x7E, XK_Up, KEY_UP},
};

TEST(PostKey, MapsSettingsKeyCodesToKeysyms) {
  for (const KeyPlace& key : SAME_PLACES)
    EXPECT_EQ(platform_key_for(key.code), key.keysym) << key.code;
  EXPECT_FALSE(platform_key_for(0x3F));  // fn has no X key
  EXPECT_FALSE(platform_key_for(-1));
  EXPECT_FALSE(platform_key_for(0x80));
}

TEST(PostKey, MapsSettingsKeyCodesToEvdevKeysOfTheSamePlaces) {
  for (const KeyPlace& key : SAME_PLACES) EXPECT_EQ(evdev_key_for(key.code), key.evdev) << key.code;
  EXPECT_FALSE(evdev_key_for(0x3F));
  EXPECT_FALSE(evdev_key_for(-1));
  // Both tables know the same codes.
  for (int code = 0; code < 0x80; ++code) {
    EXPECT_EQ(evdev_key_for(code).has_value(), platform_key_for(code).has_value()) << code;
  }
}

TEST(PostKey, UinputErrorsSayWhatToDo) {
  const std::string denied = uinput_open_error(EACCES);
  EXPECT_NE(denied.find("/dev/uinput cannot be opened (Permission denied)"), std::string::npos)
      << denied;
  EXPECT_NE(denied.find("TAG+=\"uaccess\""), std::string::npos) << denied;
  EXPECT_NE(denied.find("README"), std::string::npos) << denied;
  const std::string missing = uinput_open_error(ENOENT);
  EXPECT_NE(missing.find("modprobe uinput"), std::string::npos) << missing;
}

std::string error_of(int code) {
  try {
    post_key(code, true);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// Under Wayland, XTest reaches only Xwayland's programs: the uinput keyboard
// comes first, XTest is the fallback.
TEST(PostKey, AWaylandSessionTriesTheUinputKeyboardFirst) {
  struct Case {
    const char* wayland_display;
    KeyWay first;
  };
  const Case cases[] = {
      {nullptr, KeyWay::kXTest},
      {"", KeyWay::kXTest},
      {"wayland-0", KeyWay::kUinput},
      {"/run/user/1000/wayland-1", KeyWay::kUinput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wayland_display != nullptr ? c.wayland_display : "(unset)");
    const std::array<KeyWay, 2> ways = key_ways(c.wayland_display);
    EXPECT_EQ(ways[0], c.first);
    EXPECT_NE(ways[1], ways[0]);
  }
  // post_key follows that order: without uinput here, the error says so
  // first, then what X answered.
  const test::ScopedEnv no_display("DISPLAY", std::nullopt);
  const test::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  const std::string error = error_of(0x31);
  EXPECT_TRUE(error.starts_with("/dev/uinput")) << error;
  EXPECT_NE(error.find("no X display"), std::string::npos) << error;
}

bool key_is_down(Display* d, KeySym keysym) {
  char keys[32];
  XQueryKeymap(d, keys);
  const KeyCode code = XKeysymToKeycode(d, keysym);
  return (keys[code / 8] >> (code % 8)) & 1;
}

TEST(PostKey, ReportsClearErrorsThenPostsOnADisplay) {
  ::unsetenv("DISPLAY");
  EXPECT_EQ(error_of(0x3F), "unknown key code 63");
  // Without X the key goes through uinput, which this machine has not.
  EXPECT_NE(error_of(0x31).find("no X display"), std::string::npos) << error_of(0x31);
  EXPECT_NE(error_of(0x31).find("/dev/uinput"), std::string::npos) << error_of(0x31);

  test::PrivateXvfb xvfb;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  std::unique_ptr<Display, int (*)(Display*)> observer(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(observer);
  post_key(0x31, true);
  EXPECT_TRUE(key_is_down(observer.get(), XK_space));
  post_key(0x31, false);
  EXPECT_FALSE(key_is_down(observer.get(), XK_space));
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace velkor::daemon
