// ParentWatch on Linux: pidfd_open(2) gives a descriptor that turns
// readable when the process ends.
#include "velkor/daemon/parent_watch.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace velkor::daemon {
namespace {

int open_process_descriptor(int pid) {
#ifdef SYS_pidfd_open
  // Close-on-exec is implied: a pidfd is always opened with O_CLOEXEC.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

ParentWatch::ParentWatch(const asio::any_io_executor& executor, int parent_pid)
    : parent_pid_(parent_pid) {
  if (parent_pid_ == 0) return;
  // Opened before any look at the parent: a parent that ended before the
  // descriptor was made has already handed the daemon to a new parent, which
  // `gone` sees, so the descriptor never stands for a stranger that took the
  // same id later.
  const int fd = open_process_descriptor(parent_pid_);
  if (fd >= 0) descriptor_.emplace(executor, fd);
}

bool ParentWatch::gone() const { return parent_pid_ != 0 && ::getppid() != parent_pid_; }

asio::awaitable<void> ParentWatch::wait_gone() {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  asio::error_code ec;
  while (!gone()) {
    if (!descriptor_) {
      // Nothing tells the parent's end: wait for ever (the loop's passes
      // check instead).
      pause.expires_at(asio::steady_timer::time_point::max());
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    co_await descriptor_->async_wait(asio::posix::stream_descriptor::wait_read,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) {
      // The watch is going away: it never completes, and no longer looks
      // at its members.
      for (;;) {
        pause.expires_at(asio::steady_timer::time_point::max());
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    // The descriptor turns readable once the parent has ended, after the
    // daemon was handed to its new parent; should the two ever be seen in
    // the other order, look again shortly.
    if (!gone()) {
      pause.expires_after(std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
}

}  // namespace velkor::daemon
