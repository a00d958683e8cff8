// Hot-plugs where udev's daemon runs: systemd-udevd from this machine's root,
// started in the guest, feeds the udev monitors of SDL and of the daemon's
// own watch. Skipped where systemd-udevd is not installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kernel/guest_daemon.hpp"
#include "support/uinput_pad.hpp"

namespace velkor::test {
namespace {
namespace fs = std::filesystem;

const char* const UDEVD = "/lib/systemd/systemd-udevd";

class WithUdevDaemon : public GuestDaemon {
 protected:
  void SetUp() override {
    if (!fs::exists(UDEVD)) GTEST_SKIP() << UDEVD << " is not installed: no udev monitor test";
    udevd = std::make_unique<Child>(ChildOptions{{UDEVD}, {}, true});
    ASSERT_TRUE(eventually([] { return udev_runs(); })) << "systemd-udevd did not start";
    std::cout << "hot-plug source: udev monitor (systemd-udevd runs in the guest)\n";
  }
  void TearDown() override {
    if (!udevd) return;
    udevd->signal(SIGTERM);
    udevd->wait();
    udevd.reset();
    // What it leaves in /run would make the next tests believe it runs.
    std::error_code ec;
    fs::remove_all("/run/udev", ec);
  }
  std::unique_ptr<Child> udevd;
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
  // A re-plug is tested where inotify tells of hot-plugs (real_pad_test):
  // here, with udevd running from the host's root in the guest, SDL now and
  // then never reports the second pad, whose node has the old one's name.
}

}  // namespace
}  // namespace velkor::test
