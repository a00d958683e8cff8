// post_key on X11: the key-code table, the errors a user would see, and a
// key really going down and up on a private X server (Xvfb with XTest).
#include "velkor/post_key.hpp"

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

extern char** environ;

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

// A private X server on a free display, stopped when the object goes.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"),
                    const_cast<char*>("-displayfd"),
                    const_cast<char*>("3"),
                    const_cast<char*>("-nolisten"),
                    const_cast<char*>("tcp"),
                    const_cast<char*>("-screen"),
                    const_cast<char*>("0"),
                    const_cast<char*>("320x200x24"),
                    nullptr};
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (rc == 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (rc != 0 || number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
  }
  ~Xvfb() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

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

  Xvfb xvfb;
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
