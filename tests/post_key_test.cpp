// post_key on X11: the key-code table, the errors a user would see, and a
// key really going down and up on a private X server (Xvfb with XTest).
#include "velkor/post_key.hpp"

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

#include <memory>
#include <stdexcept>
#include <string>

#include "support/private_xvfb.hpp"

namespace velkor {
namespace {

TEST(PostKey, MapsMacKeyCodesToKeysyms) {
  EXPECT_EQ(platform_key_for(0x00), XK_a);
  EXPECT_EQ(platform_key_for(0x24), XK_Return);
  EXPECT_EQ(platform_key_for(0x31), XK_space);
  EXPECT_EQ(platform_key_for(0x35), XK_Escape);
  EXPECT_EQ(platform_key_for(0x3B), XK_Control_L);
  EXPECT_EQ(platform_key_for(0x7A), XK_F1);
  EXPECT_EQ(platform_key_for(0x7E), XK_Up);
  EXPECT_FALSE(platform_key_for(0x3F));  // fn has no X key
  EXPECT_FALSE(platform_key_for(-1));
  EXPECT_FALSE(platform_key_for(0x80));
}

std::string error_of(int code) {
  try {
    post_key(code, true);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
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
  EXPECT_NE(error_of(0x31).find("no X display"), std::string::npos) << error_of(0x31);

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
}  // namespace velkor
