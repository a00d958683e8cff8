// The controller test: its lines and its loop.
#include "velkor/daemon/test_mode.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <cstdlib>
#include <exception>

#include "velkor/daemon/controller_watch.hpp"
#include "velkor/daemon/monotonic.hpp"
#include "velkor/daemon/pad.hpp"
#include "velkor/daemon/parent_watch.hpp"
#include "velkor/daemon/pass_wait.hpp"
#include "velkor/daemon/scroll.hpp"
#include "velkor/output.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::daemon {

std::string test_line(std::string_view button, bool pressed) {
  std::string line(button);
  if (line.size() < 12) line.resize(12, ' ');
  line += pressed ? " down" : " up";
  return line;
}

StickDirection stick_direction(int right_y) {
  if (right_y < -SCROLL_DEADZONE) return StickDirection::kUp;
  if (right_y > SCROLL_DEADZONE) return StickDirection::kDown;
  return StickDirection::kCentred;
}

namespace {

std::string_view rstick_name(StickDirection direction) {
  return direction == StickDirection::kUp ? "rstick_up" : "rstick_down";
}

}  // namespace

std::vector<std::string> rstick_lines(StickDirection last, StickDirection now) {
  std::vector<std::string> lines;
  if (now == last) return lines;
  if (last != StickDirection::kCentred) lines.push_back(test_line(rstick_name(last), false));
  if (now != StickDirection::kCentred) lines.push_back(test_line(rstick_name(now), true));
  return lines;
}

namespace {

// The controller test's passes: on each controller event, at most one
// every TEST_PASS_SECONDS; every TEST_PASS_SECONDS while a controller
// without a device node is connected.
asio::awaitable<void> test_passes(Pad& pad, const ParentWatch& parent) {
  PassWait wait(co_await asio::this_coro::executor);
  ControllerWatch controllers(wait);
  StickDirection last = StickDirection::kCentred;
  bool first_pass = true;
  for (;;) {
    if ((first_pass || !parent.tells_end()) && parent.gone()) std::exit(0);
    first_pass = false;
    for (const ButtonChange& change : pad.poll())
      write_line(test_line(change.button, change.pressed));
    const StickDirection now = stick_direction(pad.right_y);
    for (const std::string& line : rstick_lines(last, now)) write_line(line);
    last = now;
    controllers.follow(pad);
    PassPlan plan;
    plan.last_pass_end = monotonic_seconds();
    plan.gap = TEST_PASS_SECONDS;
    controllers.plan(plan);
    co_await wait.until(next_pass_at(plan), plan.last_pass_end + TEST_PASS_SECONDS);
  }
}

}  // namespace

void test_mode() {
  const Settings settings = load_config();
  Pad pad(settings.options.nintendo_labels);
  asio::io_context io;
  ParentWatch parent(io.get_executor(), read_parent_pid());
  write_line(TEST_BANNER);
  if (parent.tells_end()) {
    // Ends the test the moment its parent ends, even while it sleeps.
    asio::co_spawn(
        io,
        [&parent]() -> asio::awaitable<void> {
          co_await parent.wait_gone();
          std::exit(0);
        },
        asio::detached);
  }
  asio::co_spawn(io, test_passes(pad, parent), [](const std::exception_ptr& error) {
    if (error) std::rethrow_exception(error);
  });
  io.run();
  // The passes never end; only an error thrown out of them gets here.
  std::abort();
}

}  // namespace velkor::daemon
