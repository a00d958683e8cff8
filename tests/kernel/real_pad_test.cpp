// The daemon with real controllers: uinput pads with evdev nodes, plugged
// in after the daemon is ready, against a real private tmux. Presses become
// bytes in panes, the loop sleeps on the pad's node, hot-plugs come and go.
// Runs in the kernel tier's guest, where no udev daemon runs (hot-plugs
// through inotify on /dev/input) unless a test starts one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/guest_daemon.hpp"
#include "support/uinput_pad.hpp"

namespace velkor::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string connected(const UinputPad& pad) { return "[velkor] connected: " + pad.name(); }
std::string disconnected(const UinputPad& pad) {
  return "[velkor] controller disconnected: " + pad.name();
}

// Once `daemon` has `pad`, its south types Enter into the raw reader whose
// file is `bytes` (and nothing before it).
void expect_south_types_enter(Child& daemon, UinputPad& pad, const fs::path& bytes) {
  daemon.read_until(connected(pad));
  pad.tap("a");
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\r"; })) << read_file(bytes);
}

class RealPad : public GuestDaemon {
 protected:
  void SetUp() override { ASSERT_FALSE(udev_runs()) << "these tests follow hot-plugs by inotify"; }
};

// Declared first: the first plug of the guest's boot. A person who plugs a
// pad in and presses at once gets that press.
TEST_F(RealPad, PressRightAfterTheFirstConnectReachesThePane) {
  auto daemon = start_daemon();
  const fs::path bytes = raw_reader(pane());
  UinputPad pad;
  expect_south_types_enter(*daemon, pad, bytes);
}

TEST_F(RealPad, HotPluggedPadDrivesPanesAndSleepsOnItsNode) {
  tmux.tmux({"split-window", "-h", "-t", "main"});
  auto daemon = start_daemon();
  UinputPad pad;
  daemon->read_until(connected(pad));
  const std::string right = pane();
  const fs::path bytes = raw_reader(right);

  // south → enter.
  pad.tap("a");
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\r"; })) << read_file(bytes);

  // The left stick held down: the down arrow, repeated while held.
  pad.axis("lefty", 32767);
  EXPECT_TRUE(eventually([&] { return count(read_file(bytes), "\x1b[B") >= 3; }));
  pad.axis("lefty", 0);
  size_t after_release = 0;
  EXPECT_TRUE(eventually([&] {
    const size_t a = count(read_file(bytes), "\x1b[B");
    std::this_thread::sleep_for(300ms);
    after_release = count(read_file(bytes), "\x1b[B");
    return a == after_release;
  }));
  EXPECT_EQ(read_file(bytes).substr(1).find_first_not_of("\x1b[B"), std::string::npos);

  // The d-pad moves between panes.
  pad.tap("dpleft");
  EXPECT_TRUE(eventually([&] { return pane() != right; }));
  pad.tap("dpright");
  EXPECT_TRUE(eventually([&] { return pane() == right; }));

  // Connected and untouched: the loop sleeps on the pad's node. A loop that
  // passed every 5 ms, as for a pad without a node, would wake ~400 times.
  std::this_thread::sleep_for(500ms);  // lets the last release's passes end
  const long woke = wakeups_over(daemon->pid(), 2s);
  EXPECT_LE(woke, 20) << "woke " << woke << " times in 2 s with a real pad untouched";
  EXPECT_EQ(count(read_file(bytes), "\x1b[B"), after_release);
}

TEST_F(RealPad, UnplugReplugAndTwoPads) {
  auto daemon = start_daemon();
  const fs::path bytes = raw_reader(pane());
  UinputPad first("Brisel First Pad");
  daemon->read_until(connected(first));
  first.unplug();
  daemon->read_until(disconnected(first));
  const long woke = wakeups_over(daemon->pid(), 2s);
  EXPECT_LE(woke, 20) << "woke " << woke << " times in 2 s without a pad";

  first.plug();
  expect_south_types_enter(*daemon, first, bytes);

  UinputPad second("Brisel Second Pad");
  daemon->read_until(connected(second));
  second.tap("b");  // east → escape
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\r\x1b"; })) << read_file(bytes);
  first.tap("a");
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\r\x1b\r"; })) << read_file(bytes);
  second.unplug();
  daemon->read_until(disconnected(second));
  first.tap("a");
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\r\x1b\r\r"; })) << read_file(bytes);
}

TEST_F(RealPad, NodeThatFailsFallsBackAndTheDaemonGoesOn) {
  auto daemon = start_daemon();
  const fs::path bytes = raw_reader(pane());
  UinputPad pad;
  expect_south_types_enter(*daemon, pad, bytes);
  // Events pending on the node when the device goes: the watch's read of
  // its node fails (the kernel drops what an evdev node still held when its
  // device goes, for SDL too), the loop passes at its gap until SDL lets the
  // controller go, then sleeps again.
  pad.tap("b");
  pad.unplug();
  daemon->read_until(disconnected(pad));
  std::this_thread::sleep_for(500ms);
  const long woke = wakeups_over(daemon->pid(), 2s);
  EXPECT_LE(woke, 20) << "woke " << woke << " times in 2 s after the failed node";

  pad.plug();
  daemon->read_until(connected(pad));
  const size_t before = read_file(bytes).size();
  pad.tap("a");
  EXPECT_TRUE(eventually([&] {
    const std::string now = read_file(bytes);
    return now.size() > before && now.back() == '\r';
  })) << read_file(bytes);
}

TEST_F(RealPad, PadPresentAtStartIsFound) {
  UinputPad pad;
  auto daemon = start_daemon();
  daemon->read_until(connected(pad));
  const fs::path bytes = raw_reader(pane());
  pad.axis("righttrigger", 32767);  // r2 → push_to_talk: spaces while held
  EXPECT_TRUE(eventually([&] { return read_file(bytes).size() >= 3; }));
  pad.axis("righttrigger", 0);
  EXPECT_EQ(read_file(bytes).find_first_not_of(' '), std::string::npos);
}

TEST_F(RealPad, TestModePrintsTheLinesOfARealPad) {
  auto test = start_daemon("", {"--test"});
  test->read_until("[velkor] test mode — press buttons, Ctrl-C to quit");
  UinputPad pad;
  test->read_until(connected(pad));
  pad.tap("a");
  EXPECT_EQ(test->read_line(), "south        down");
  EXPECT_EQ(test->read_line(), "south        up");
  pad.tap("dpleft");
  EXPECT_EQ(test->read_line(), "left         down");
  EXPECT_EQ(test->read_line(), "left         up");
  pad.axis("lefttrigger", 32767);
  pad.axis("lefttrigger", 0);
  EXPECT_EQ(test->read_line(), "l2           down");
  EXPECT_EQ(test->read_line(), "l2           up");
  // The right stick's lines come from where it stands after a pass: each
  // position is held until its line came.
  pad.axis("righty", -32768);
  EXPECT_EQ(test->read_line(), "rstick_up    down");
  pad.axis("righty", 0);
  EXPECT_EQ(test->read_line(), "rstick_up    up");
  pad.unplug();
  test->read_until(disconnected(pad));
  test->signal(SIGINT);
  EXPECT_EQ(test->wait(), 0);
}

}  // namespace
}  // namespace velkor::test
