// Hot-plugs where udev's daemon runs: systemd-udevd from this machine's root,
// started in the guest, feeds the udev monitors of SDL and of the daemon's
// own watch. Skipped where systemd-udevd is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/guest_daemon.hpp"
#include "support/uinput_pad.hpp"

namespace velkor::test {
namespace {
namespace fs = std::filesystem;

class WithUdevDaemon : public GuestDaemon {
 protected:
  void SetUp() override {
    if (!Udevd::installed()) GTEST_SKIP() << Udevd::PROGRAM << " is not installed";
    udevd = std::make_unique<Udevd>();
    std::cout << "hot-plug source: udev monitor (systemd-udevd runs in the guest)\n";
  }
  void TearDown() override { udevd.reset(); }
  std::unique_ptr<Udevd> udevd;
};

TEST_F(WithUdevDaemon, HotPlugsComeThroughUdevAndPressesReachThePane) {
  auto daemon = start_daemon();
  const fs::path bytes = raw_reader(pane());
  {
    UinputPad pad;
    daemon->read_until("[velkor] connected: " + pad.name(), false, std::chrono::seconds(60));
    pad.tap("a");
    EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\r"; })) << read_file(bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the release's passes end
    const long woke = wakeups_over(daemon->pid(), std::chrono::seconds(2));
    EXPECT_LE(woke, 20) << "woke " << woke << " times in 2 s with a real pad untouched";
  }
  daemon->read_until("[velkor] controller disconnected: Brisel Uinput Pad");
  const long woke = wakeups_over(daemon->pid(), std::chrono::seconds(2));
  EXPECT_LE(woke, 20) << "woke " << woke << " times in 2 s without a pad";
}

// The first press of all, made the moment the daemon connects a pad plugged
// right after it said it was ready, reaches the pane: nothing of the
// daemon's start (its tmux connection, its subscription, its first look at
// the clients) may swallow it.
TEST_F(WithUdevDaemon, TheFirstPressAfterStartReachesThePane) {
  const fs::path bytes = raw_reader(pane());
  auto daemon = start_daemon();
  UinputPad pad;
  daemon->read_until("[velkor] connected: " + pad.name(), false, std::chrono::seconds(60));
  pad.tap("a");
  EXPECT_TRUE(eventually([&] { return read_file(bytes) == "\r"; })) << read_file(bytes);
}

// udevd's broadcast reaches SDL's monitor and the daemon's own in no
// promised order: whichever comes first, every plug is seen, by the daemon
// and by the controller test beside it, and the press made right after the
// connect line reaches the pane.
TEST_F(WithUdevDaemon, SamePadPluggedAgainAndAgainIsSeenEveryTime) {
  const fs::path bytes = raw_reader(pane());
  auto daemon = start_daemon();
  auto test = start_daemon("", {"--test"});
  test->read_until("[velkor] test mode — press buttons, Ctrl-C to quit");
  UinputPad pad("Brisel Uinput Pad", false);
  const std::string connected = "[velkor] connected: " + pad.name();
  const std::string disconnected = "[velkor] controller disconnected: " + pad.name();
  auto sees = [](Child& child, const std::string& line) {
    const std::vector<std::string> read = child.read_until(line);
    return !read.empty() && read.back() == line;
  };
  constexpr int PLUGS = 6;
  for (int i = 1; i <= PLUGS; ++i) {
    SCOPED_TRACE("plug " + std::to_string(i));
    pad.plug();
    // A device's events reach only the readers that opened it: the press
    // waits for both connect lines.
    ASSERT_TRUE(sees(*test, connected));
    ASSERT_TRUE(sees(*daemon, connected));
    pad.tap("a");
    EXPECT_TRUE(eventually([&] { return read_file(bytes) == std::string(i, '\r'); }))
        << read_file(bytes);
    EXPECT_TRUE(sees(*test, "south        up"));
    pad.unplug();
    ASSERT_TRUE(sees(*daemon, disconnected));
    ASSERT_TRUE(sees(*test, disconnected));
  }
}

}  // namespace
}  // namespace velkor::test
