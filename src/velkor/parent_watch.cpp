// The parent watch over a pidfd, with a timer as the fallback.
#include "velkor/parent_watch.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "velkor/daemon.hpp"
#include "velkor/drive.hpp"
#include "velkor/output.hpp"

namespace velkor::daemon {
namespace {

[[noreturn]] void parent_gone_exit() {
  write_line(PARENT_GONE_LINE);
  ::_exit(0);
}

asio::awaitable<void> poll_parent(int parent_pid) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (parent_gone(parent_pid)) parent_gone_exit();
    timer.expires_after(std::chrono::milliseconds(100));
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

void watch_parent(asio::io_context& io, int parent_pid) {
  if (parent_pid == 0) return;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, parent_pid, 0));
  // Opened after the parent died, the descriptor could name nothing (or a
  // new process with the same id): check the parent once it is open.
  if (parent_gone(parent_pid)) parent_gone_exit();
  if (fd < 0) {
    asio::co_spawn(io, poll_parent(parent_pid), asio::detached);
    return;
  }
  auto descriptor = std::make_shared<asio::posix::stream_descriptor>(io, fd);
  descriptor->async_wait(asio::posix::stream_descriptor::wait_read,
                         [descriptor](const std::error_code& ec) {
                           if (ec == asio::error::operation_aborted) return;
                           parent_gone_exit();
                         });
}

}  // namespace velkor::daemon
