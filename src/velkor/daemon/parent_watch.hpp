// The daemon's supervising parent, named by VELKOR_PARENT_PID, and the
// watch on it: the parent is gone when the process's current parent differs
// from it, which happens the moment the parent ends and the system hands the
// daemon to a new one. Where the kernel has process descriptors (pidfd), the
// watch is told of the parent's end at once, so a daemon that sleeps while
// nothing happens still ends with its parent; without them, callers check
// `gone` on each pass of their loop.
//
// Thread and loop: the io_context thread of the executor it was built with.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <optional>

namespace velkor::daemon {

// VELKOR_PARENT_PID: 0 when absent or empty, else the decimal integer.
// Throws std::runtime_error when the value is not an integer.
int read_parent_pid();

// Whether the watched parent is gone: `parent_pid` is not 0 and differs from
// the process's current parent.
bool parent_gone(int parent_pid);

class ParentWatch {
 public:
  // Watches `parent_pid`; 0 watches nothing. Opens a process descriptor for
  // it when the kernel allows; never throws for the lack of one.
  ParentWatch(const asio::any_io_executor& executor, int parent_pid);
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

  int parent_pid() const { return parent_pid_; }

  // Whether the watched parent is gone (parent_gone).
  bool gone() const { return parent_gone(parent_pid_); }

  // Whether `wait_gone` is told of the parent's end by the kernel; when
  // false, callers check `gone` on each pass.
  bool tells_end() const { return descriptor_.has_value(); }

  // Completes once the parent is gone: at once when it already is, else
  // when the kernel reports its end. Never completes while `tells_end` is
  // false and the parent lives, nor when nothing is watched.
  asio::awaitable<void> wait_gone();

 private:
  int parent_pid_;
  std::optional<asio::posix::stream_descriptor> descriptor_;
};

}  // namespace velkor::daemon
