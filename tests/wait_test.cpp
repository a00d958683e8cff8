// How the daemon's loops sleep: when the next pass is due, the wait that a
// readable descriptor cuts short (pipes stand in for controllers' device
// nodes) with passes kept apart, and the parent watch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "support/descriptor_wait.hpp"
#include "velkor/daemon/monotonic.hpp"
#include "velkor/daemon/parent_watch.hpp"
#include "velkor/daemon/pass_wait.hpp"
#include "velkor/unique_fd.hpp"

namespace velkor::daemon {
namespace {
using namespace std::chrono_literals;

// In every row the clock reads 10.0 and the gap is 0.005 or 0.01; due work at 10.001 is pushed out
// to 10.005, overdue work at 9.0 also lands on 10.005, and a hot-plug look at 10.0 plus
// HOTPLUG_POLL_SECONDS competes with due work, the earlier of the two winning.
TEST(NextPassAt, FollowsDueWorkControllersAndHotplugs) {
  struct Case {
    const char* name;
    PassPlan plan;
    // Empty means next_pass_at plans no timed pass, so only a readable descriptor can start one.
    std::optional<double> at;
  };
  const Case cases[] = {
      {"nothing under way: only a descriptor starts a pass", {10.0, 0.005, {}, false, false}, {}},
      {"due work", {10.0, 0.005, 10.5, false, false}, 10.5},
      {"due work never closer than the gap", {10.0, 0.005, 10.001, false, false}, 10.005},
      {"overdue work waits for the gap", {10.0, 0.005, 9.0, false, false}, 10.005},
      {"a controller without a node: every gap", {10.0, 0.005, 10.5, true, false}, 10.005},
      {"no controller, no hot-plug notices: a look now and then",
       {10.0, 0.005, {}, false, true},
       10.0 + HOTPLUG_POLL_SECONDS},
      {"due work before the look", {10.0, 0.005, 10.1, false, true}, 10.1},
      {"the look before due work", {10.0, 0.005, 11.0, false, true}, 10.0 + HOTPLUG_POLL_SECONDS},
      {"the controller test's longer gap", {10.0, 0.01, 10.002, false, false}, 10.01},
      {"a hot-plug SDL has not caught up with: every gap",
       {10.0, 0.005, {}, false, false, true},
       10.005},
  };
  for (const Case& c : cases) {
    // Tags any failing expectation with the row's name, so one loop can report which case broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_pass_at(c.plan), c.at);
  }
}

struct Pipe {
  Pipe() {
    int fds[2];
    // Nonblocking, so drain's read loop ends on EAGAIN once the pipe is empty instead of blocking
    // the test thread.
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  void put() { ASSERT_EQ(::write(write_end.get(), "x", 1), 1); }
  // Reads what is pending; counts the bytes.
  bool drain() {
    char buffer[64];
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) drained += n;
    // Success is reported even when nothing was read, so this watch stays in place;
    // FailedDrainEndsTheWatch supplies its own callback for the failing case.
    return true;
  }
  UniqueFd read_end, write_end;
  // A running total over the whole test, so a second pass after a second byte sees 2, not 1.
  long drained = 0;
};

// Runs `io` until `done` or a generous deadline.
void run_until(asio::io_context& io, const bool& done, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.run_for(std::chrono::milliseconds(10));
    // run_for leaves the context stopped once it runs out of work; restart lets later slices run
    // handlers queued afterwards, such as the writer's timer.
    if (io.stopped()) io.restart();
  }
}

// A pass of a test loop: when it started, and what had been drained then.
struct Pass {
  double at;
  long drained;
};

TEST(PassWait, ReadableDescriptorStartsThePassWithNothingDue) {
  asio::io_context io;
  PassWait wait(io.get_executor());
  Pipe pipe;
  wait.watch(pipe.read_end.get(), [&] { return pipe.drain(); });
  std::optional<double> written_at, woke_at;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // No due time at all: only the pipe can end this wait.
        co_await wait.until(std::nullopt, 0.0);
        woke_at = monotonic_seconds();
        done = true;
      },
      asio::detached);
  // The byte arrives about 100ms after the coroutine starts waiting, so a wake earlier than
  // written_at would mean the wait ended with nothing readable.
  asio::steady_timer writer(io, 100ms);
  writer.async_wait([&](const asio::error_code&) {
    written_at = monotonic_seconds();
    pipe.put();
  });
  run_until(io, done);
  ASSERT_TRUE(woke_at && written_at);
  EXPECT_GE(*woke_at, *written_at) << "woke before anything was readable";
  EXPECT_EQ(pipe.drained, 1) << "the byte is drained before the pass";
}

TEST(PassWait, EventsOneMillisecondApartGiveTwoPassesAGapApart) {
  asio::io_context io;
  PassWait wait(io.get_executor());
  Pipe pipe;
  wait.watch(pipe.read_end.get(), [&] { return pipe.drain(); });
  std::vector<Pass> passes;
  double first_end = 0;
  bool done = false;
  // The first byte comes after a quiet spell; the second a millisecond
  // after the pass that the first one started.
  asio::steady_timer first(io, 50ms), second(io);
  first.async_wait([&](const asio::error_code&) { pipe.put(); });
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await wait.until(std::nullopt, 0.0);
        passes.push_back({monotonic_seconds(), pipe.drained});
        first_end = monotonic_seconds();
        // Armed only after the first pass has been recorded, so the second byte becomes readable
        // about 1ms after first_end, well inside the 0.005 gap.
        second.expires_after(1ms);
        second.async_wait([&](const asio::error_code&) { pipe.put(); });
        // The second argument is the earliest start for the next pass: the byte is readable within
        // 1ms, yet the pass must not begin before first_end + 0.005.
        co_await wait.until(std::nullopt, first_end + 0.005);
        passes.push_back({monotonic_seconds(), pipe.drained});
        done = true;
      },
      asio::detached);
  run_until(io, done);
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].drained, 1);
  EXPECT_GE(passes[1].at - first_end, 0.005) << "two passes closer than the gap";
  // Two bytes in total, one drained before each pass.
  EXPECT_EQ(passes[1].drained, 2);
}

TEST(PassWait, DueTimeStartsThePassNeverEarly) {
  asio::io_context io;
  PassWait wait(io.get_executor());
  Pipe pipe;
  wait.watch(pipe.read_end.get(), [&] { return pipe.drain(); });
  // Removed before anything is readable, so the descriptor never takes part in the wait below.
  wait.unwatch(pipe.read_end.get());
  pipe.put();  // no longer watched: it must not end the wait
  double due = 0, woke = 0;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        due = monotonic_seconds() + 0.05;
        // A zero earliest start, so only the 50ms due time decides when the wait ends.
        co_await wait.until(due, 0.0);
        woke = monotonic_seconds();
        done = true;
      },
      asio::detached);
  run_until(io, done);
  EXPECT_TRUE(done);
  EXPECT_GE(woke, due);
  // No callback is registered any more, so the byte put earlier stays in the pipe.
  EXPECT_EQ(pipe.drained, 0);
}

TEST(PassWait, FailedDrainEndsTheWatch) {
  asio::io_context io;
  PassWait wait(io.get_executor());
  Pipe pipe;
  int drains = 0;
  wait.watch(pipe.read_end.get(), [&] {
    ++drains;
    // Returning false reports a failed drain to PassWait.
    return false;
  });
  pipe.put();
  bool done = false;
  test::start_descriptor_wait(io, wait, done);
  run_until(io, done);
  // A single call: after the false return the descriptor is dropped, so the byte, which this
  // callback never reads, cannot set it off again.
  EXPECT_EQ(drains, 1);
  EXPECT_FALSE(wait.watches(pipe.read_end.get()));
}

TEST(ParentWatch, TellsWhetherTheParentIsGone) {
  asio::io_context io;
  {
    // Id 0 names no parent, so this watch reports neither an end nor the means to tell one.
    ParentWatch none(io.get_executor(), 0);
    EXPECT_FALSE(none.gone());
    EXPECT_FALSE(none.tells_end());
  }
  {
    ParentWatch parent(io.get_executor(), static_cast<int>(::getppid()));
    EXPECT_FALSE(parent.gone());
    EXPECT_TRUE(parent.tells_end()) << "this kernel has process descriptors";
  }
  // An id that is not the parent's counts as gone at once.
  ParentWatch stranger(io.get_executor(), static_cast<int>(::getpid()));
  EXPECT_TRUE(stranger.gone());
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The watch is already gone, so this wait has to complete on its own within run_until's
        // deadline for done to be set.
        co_await stranger.wait_gone();
        done = true;
      },
      asio::detached);
  run_until(io, done);
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace velkor::daemon
