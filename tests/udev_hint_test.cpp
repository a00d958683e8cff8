// SDL's hints the daemon sets: inotify for hot-plugs where no udev daemon
// runs (only then), and the kernel's drivers for the pads that have one;
// never over the user's own values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "velkor/daemon/pad.hpp"

namespace velkor::daemon {
namespace {

// Each case sets or clears SDL_JOYSTICK_DISABLE_UDEV, calls set_udev_hint with a path and checks
// the variable afterwards; the file made here stands for a running udev daemon, and a path in the
// same folder that was never created stands for none.
TEST(UdevHint, SetWhereNoUdevDaemonRunsAndNeverOverTheUsersValue) {
  test::TempDir run("run");
  const std::string control = run.write("udev/control", "").string();
  const std::string absent = (run.path() / "udev" / "absent").string();
  struct Case {
    const char* what;
    // A reference to one of the two path strings above, which stay alive for the whole loop, so a
    // case can pick a path without copying it.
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
    // Each case starts from the user's value alone, since the call in the previous case may have
    // set the variable.
    if (c.before)
      ::setenv("SDL_JOYSTICK_DISABLE_UDEV", c.before->c_str(), 1);
    else
      ::unsetenv("SDL_JOYSTICK_DISABLE_UDEV");
    set_udev_hint(c.control.c_str());
    const char* value = ::getenv("SDL_JOYSTICK_DISABLE_UDEV");
    // An unset variable compares as nullopt, so "left unset" and "set to some text" stay distinct
    // in the expectation.
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.after);
  }
  ::unsetenv("SDL_JOYSTICK_DISABLE_UDEV");
}

// With nothing set, the PS5, Switch and PS4 hints all become "0"; a user's PS5 value stays while
// the other two still get "0"; a user's SDL_JOYSTICK_HIDAPI leaves all three unset.
TEST(HidapiHints, PreferTheKernelsDriverUnlessTheUserChose) {
  struct Case {
    const char* what;
    std::optional<std::string> hidapi;  // the user's SDL_JOYSTICK_HIDAPI
    std::optional<std::string> ps5;     // the user's SDL_JOYSTICK_HIDAPI_PS5
    std::optional<std::string> ps5_after;
    std::optional<std::string> switch_after;
  };
  const Case cases[] = {
      {"nothing set: the kernel's drivers", std::nullopt, std::nullopt, "0", "0"},
      {"the user's HIDAPI for the DualSense stays", std::nullopt, "1", "1", "0"},
      {"the user's word for every pad: nothing set", "1", std::nullopt, std::nullopt, std::nullopt},
  };
  auto set = [](const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  };
  auto get = [](const char* name) {
    const char* value = ::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears every hint in KERNEL_DRIVEN_PADS so values left by the previous case cannot pass for
    // the user's own.
    for (const char* hint : KERNEL_DRIVEN_PADS) ::unsetenv(hint);
    set("SDL_JOYSTICK_HIDAPI", c.hidapi);
    set("SDL_JOYSTICK_HIDAPI_PS5", c.ps5);
    set_hidapi_hints();
    EXPECT_EQ(get("SDL_JOYSTICK_HIDAPI_PS5"), c.ps5_after);
    EXPECT_EQ(get("SDL_JOYSTICK_HIDAPI_SWITCH"), c.switch_after);
    // The PS4 hint is expected to match the Switch one in every case.
    EXPECT_EQ(get("SDL_JOYSTICK_HIDAPI_PS4"), c.switch_after);
  }
  ::unsetenv("SDL_JOYSTICK_HIDAPI");
  // Clears what this test may have set, so later tests in the same process start without these
  // variables.
  for (const char* hint : KERNEL_DRIVEN_PADS) ::unsetenv(hint);
}

}  // namespace
}  // namespace velkor::daemon
