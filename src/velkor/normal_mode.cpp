// The normal mode after the lock: connect to the terminal host (waiting
// quietly while there is none) and run the drive loop on one io_context.
#include "velkor/normal_mode.hpp"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>

#include "velkor/daemon.hpp"
#include "velkor/drive.hpp"
#include "velkor/output.hpp"
#include "velkor/parent_watch.hpp"
#include "velkor/tmux_host.hpp"

namespace velkor::daemon {
namespace {

// While the daemon waits for tmux, nothing else would notice that the menu
// bar app is gone; this watch does, until the drive loop takes over.
asio::awaitable<void> watch_parent_while(int parent_pid, const bool& waiting) {
  ParentWatch parent(co_await asio::this_coro::executor, parent_pid);
  if (parent.tells_end()) {
    co_await parent.wait_gone();
    if (waiting) {
      write_line(PARENT_GONE_LINE);
      ::_exit(0);
    }
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (waiting) {
    if (parent_gone(parent_pid)) {
      write_line(PARENT_GONE_LINE);
      ::_exit(0);
    }
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

int normal_mode() {
  asio::io_context io;
  host::TmuxHost app(io.get_executor());
  const int parent_pid = read_parent_pid();
  bool waiting = true;
  if (parent_pid != 0) asio::co_spawn(io, watch_parent_while(parent_pid, waiting), asio::detached);
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&app, &waiting]() -> asio::awaitable<void> {
        co_await app.connect();
        waiting = false;
        co_await drive(app);
      },
      [&](std::exception_ptr error) {
        failure = error;
        io.stop();
      });
  io.run();
  // `drive` never returns; only a failed start reaches this point.
  if (failure) std::rethrow_exception(failure);
  return 1;
}

}  // namespace velkor::daemon
