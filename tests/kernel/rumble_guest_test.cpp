// The pad rumbles: a bell in a window out of view, and the long press of
// `start`, make the daemon play a rumble effect on a real (uinput) pad,
// which answers the kernel's effect uploads as a driver does; the settings
// turn each off. Runs in the kernel tier's guest.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kernel/guest_daemon.hpp"
#include "support/uinput_pad.hpp"

namespace velkor::test {
namespace {
using namespace std::chrono_literals;

class PadRumble : public GuestDaemon {
 protected:
  void SetUp() override {
    ASSERT_FALSE(udev_runs()) << "these tests follow hot-plugs by inotify";
    tmux.tmux({"new-window", "-d", "-t", "main:1"});
    tmux.tmux({"new-window", "-d", "-t", "main:2"});
  }
  // Rings the bell in `window` and waits for the daemon's line
  // naming it. The daemon plays its rumble before it writes the line, so
  // once the pad has settled that play is among the pad's.
  void ring(Child& daemon, UinputPad& pad, const std::string& window) {
    tmux.type_line(tmux.show(window, "#{pane_id}"), "printf '\\a'");
    // The line names the window as tmux shows it: "main:2 (sh)".
    daemon.read_until("[velkor] pane waiting: " + window + " (", true);
    pad.settle();
  }
};

TEST_F(PadRumble, ABellInAWindowOutOfViewRumblesThePad) {
  UinputPad pad;
  auto daemon = start_daemon();
  daemon->read_until("[velkor] connected: " + pad.name());
  // A first bell shows that tmux reports to the daemon: a window that
  // rang before the daemon heard of it makes no rumble, one after does.
  ring(*daemon, pad, "main:2");
  const size_t before = pad.felt();
  ring(*daemon, pad, "main:1");
  ASSERT_EQ(pad.felt(), before + 1);
  // A bell in the window the person's client shows counts too.
  ring(*daemon, pad, "main:0");
  ASSERT_EQ(pad.felt(), before + 2);
  // A short pulse: the daemon stops it by itself, sleeping loop or not.
  EXPECT_TRUE(eventually([&] {
    const auto all = pad.rumbles();
    return !all.empty() && !all.back().felt();
  }));
}

TEST_F(PadRumble, RumbleOnBellOffMakesNoneAndTheLongPressStillRumbles) {
  UinputPad pad;
  auto daemon = start_daemon(
      "rumble_on_bell = false\n"
      "start_hold_action = \"escape\"\n");
  daemon->read_until("[velkor] connected: " + pad.name());
  ring(*daemon, pad, "main:2");
  ring(*daemon, pad, "main:1");
  EXPECT_EQ(pad.felt(), 0u);

  // `start` held for its second: one pulse as the long press fires, a
  // second after the press; once that one is felt, it must be the only one.
  const auto pressed_at = std::chrono::steady_clock::now();
  pad.button("start", true);
  ASSERT_TRUE(eventually([&] {
    for (const auto& played : pad.rumbles())
      if (played.felt() && played.at - pressed_at > std::chrono::milliseconds(500)) return true;
    return false;
  })) << pad.felt();
  pad.button("start", false);
  pad.settle();
  EXPECT_EQ(pad.felt(), 1u);
}

}  // namespace
}  // namespace velkor::test
