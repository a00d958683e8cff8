// The hint that makes SDL follow hot-plugs through inotify where no udev
// daemon runs: set only then, and never over the user's own value.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "velkor/daemon/pad.hpp"

namespace velkor::daemon {
namespace {

TEST(UdevHint, SetWhereNoUdevDaemonRunsAndNeverOverTheUsersValue) {
  test::TempDir run("run");
  const std::string control = run.write("udev/control", "").string();
  const std::string absent = (run.path() / "udev" / "absent").string();
  struct Case {
    const char* what;
    const std::string& control;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"udev runs: SDL's udev monitor is fed", control, std::nullopt, std::nullopt},
      {"no udev daemon: inotify", absent, std::nullopt, "1"},
      {"no udev daemon, the user's 0 stays", absent, "0", "0"},
      {"udev runs, the user's 1 stays", control, "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before)
      ::setenv("SDL_JOYSTICK_DISABLE_UDEV", c.before->c_str(), 1);
    else
      ::unsetenv("SDL_JOYSTICK_DISABLE_UDEV");
    set_udev_hint(c.control.c_str());
    const char* value = ::getenv("SDL_JOYSTICK_DISABLE_UDEV");
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.after);
  }
  ::unsetenv("SDL_JOYSTICK_DISABLE_UDEV");
}

}  // namespace
}  // namespace velkor::daemon
