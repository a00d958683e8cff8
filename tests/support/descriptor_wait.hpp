// A pass wait that only a watched descriptor can end, started as a task of
// its own so that the test can run the loop and look at what ended it.
// Thread: the thread that runs the loop.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>

#include "velkor/daemon/pass_wait.hpp"

namespace velkor::test {

// Starts, on `io`, a wait on `wait` with no pass due; sets `ended` when the
// wait ends. `wait` and `ended` must outlive the task.
inline void start_descriptor_wait(asio::io_context& io, daemon::PassWait& wait, bool& ended) {
  asio::co_spawn(
      io,
      [&wait, &ended]() -> asio::awaitable<void> {
        co_await wait.until(std::nullopt, 0.0);
        ended = true;
      },
      asio::detached);
}

}  // namespace velkor::test
