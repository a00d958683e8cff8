// The parent's id from VELKOR_PARENT_PID, and ParentWatch on Linux:
// pidfd_open(2) gives a descriptor that turns readable when the process ends.
#include "velkor/daemon/parent_watch.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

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

int read_parent_pid() {
  const char* value = std::getenv("VELKOR_PARENT_PID");
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0' || pid < 0 || pid > 0x7fffffff) {
    throw std::runtime_error(std::string("VELKOR_PARENT_PID is not a process id: ") + value);
  }
  return static_cast<int>(pid);
}

bool parent_gone(int parent_pid) { return parent_pid != 0 && ::getppid() != parent_pid; }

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
