// The controller watch against real SDL: what another thread queues (a
// virtual controller plugged in there) ends a wait that nothing else would,
// a controller without a device node keeps the loop passing, and so does a
// hot-plug notice until SDL's list agrees with it or the patience ends.
#include "velkor/daemon/controller_watch.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "support/descriptor_wait.hpp"
#include "support/run_loop.hpp"
#include "support/virtual_pad.hpp"

namespace velkor::daemon {
namespace {

using namespace std::chrono_literals;

void drain(Pad& pad) {
  for (const ButtonChange& ignored : pad.poll()) (void)ignored;
}

// SDL's pad with what it queued at the start read, and a pass wait on a loop
// of the test's own; the output lines are captured.
struct PadAndLoop {
  PadAndLoop() { drain(pad); }

  test::LineCapture lines;
  Pad pad;
  asio::io_context io;
  PassWait wait{io.get_executor()};
};

TEST(ControllerWatch, ControllerPluggedInByAnotherThreadWakesTheLoop) {
  PadAndLoop f;
  ControllerWatch watch(f.wait);
  watch.follow(f.pad);
  EXPECT_FALSE(watch.connected());

  // Nothing due: only a watched descriptor can end this wait.
  bool woke = false;
  test::start_descriptor_wait(f.io, f.wait, woke);
  f.io.run_for(100ms);
  ASSERT_FALSE(woke) << "woke with nothing to do";

  std::unique_ptr<test::VirtualPad> plugged;
  std::thread([&] { plugged = std::make_unique<test::VirtualPad>("Late Pad"); }).join();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!woke && std::chrono::steady_clock::now() < deadline) f.io.run_for(10ms);
  ASSERT_TRUE(woke);

  drain(f.pad);
  EXPECT_EQ(f.lines.lines, std::vector<std::string>{"[velkor] connected: Late Pad"});
  watch.follow(f.pad);
  EXPECT_TRUE(watch.connected());
  EXPECT_TRUE(watch.without_node()) << "a virtual controller has no device node";
  PassPlan plan;
  watch.plan(plan);
  EXPECT_TRUE(plan.without_node);
  EXPECT_FALSE(plan.poll_hotplug);

  plugged.reset();
  drain(f.pad);
  watch.follow(f.pad);
  EXPECT_FALSE(watch.connected());
}

TEST(ControllerWatch, HotplugNoticeKeepsTheLoopPassingUntilSdlAgrees) {
  PadAndLoop f;
  double now = 100.0;
  ControllerWatch watch(f.wait, [&now] { return now; });
  auto passes_every_gap = [&] {
    PassPlan plan{now, 0.005, {}, false, false};
    watch.plan(plan);
    return next_pass_at(plan) == now + 0.005;
  };
  watch.follow(f.pad);
  EXPECT_FALSE(passes_every_gap()) << "nothing pending: the loop sleeps";

  // SDL lists no node here: a removal agrees at once, an add never does.
  watch.notice({"/dev/input/event9", false});
  watch.follow(f.pad);
  EXPECT_FALSE(passes_every_gap());

  watch.notice({"/dev/input/event9", true});
  for (; now < 100.0 + HOTPLUG_PATIENCE_SECONDS; now += 0.5) {
    watch.follow(f.pad);
    EXPECT_TRUE(passes_every_gap()) << "at " << now;
  }
  watch.follow(f.pad);
  EXPECT_FALSE(passes_every_gap()) << "the patience is over";
}

}  // namespace
}  // namespace velkor::daemon
