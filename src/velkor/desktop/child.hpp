// Child processes: the child record (process id, read ends of its output
// pipes, exit code collected exactly once; `spawn.hpp` starts children), and
// the splitting of a child's output into lines.
//
// Thread: a `Child` may be shared between the main thread and one reader
// thread; its operations are safe from any thread. `LineSplitter` belongs to
// one thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/unique_fd.hpp"

namespace velkor::desktop {

// One started child. The exit code is a signed number: the exit status when
// the child exited, the negative signal number when a signal ended it
// (SIGKILL: -9). It is collected exactly once, by whichever comes first of a
// non-blocking test and a wait; from then on every test and wait returns it.
class Child {
 public:
  // Takes over the read ends of the child's output pipes (either may be
  // empty) and opens a process descriptor for `pid`.
  Child(pid_t pid, UniqueFd output, UniqueFd error_output = UniqueFd());
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of the child's output pipe (standard output, and standard
  // error too when they share the pipe); -1 without one.
  int output() const { return output_.get(); }
  // The read end of the child's own standard error pipe; -1 without one.
  int error_output() const { return error_output_.get(); }

  // Non-blocking: the exit code when the child has exited, else nothing.
  std::optional<int> exit_code();
  bool exited() { return exit_code().has_value(); }
  // Blocks until the child has exited; returns its exit code.
  int wait();
  // Waits up to `seconds` for the exit; returns whether the child exited.
  bool wait_for(double seconds);
  // Sends `signal_number` unless the exit has been collected (so that a
  // reused process id is never signalled).
  void signal(int signal_number);

  // Waits up to `seconds` for the end without collecting it; returns whether
  // the child has ended. While it is not collected, its process id and the
  // id of the process group it leads cannot be reused.
  bool wait_ended(double seconds);
  // Sends `signal_number` to the process group that the child leads (a child
  // started in its own session) unless its exit has been collected, so that
  // the signal never reaches a group that reused the id.
  void signal_group(int signal_number);

 private:
  std::optional<int> collect_locked();
  // Waits up to `timeout_ms` (-1: no limit) for the exit without collecting.
  void wait_exit(int timeout_ms);

  const pid_t pid_;
  UniqueFd output_;
  UniqueFd error_output_;
  UniqueFd pidfd_;  // may be empty where the system has no process descriptors
  std::mutex mutex_;
  std::optional<int> code_;
};

// Splits a byte stream into lines. A line ends at a line feed, at a carriage
// return followed by a line feed, or at a lone carriage return; the line
// ends are not part of the lines. Text after the last line end is a line
// too, given by `finish`. A line longer than `max_line` bytes keeps its
// first `max_line` bytes followed by LINE_CUT_MARK; the rest up to its end
// is dropped, so memory stays bounded whatever the stream holds.
class LineSplitter {
 public:
  using Emit = std::function<void(std::string&&)>;
  explicit LineSplitter(size_t max_line = std::string::npos) : max_line_(max_line) {}
  void feed(std::string_view bytes, const Emit& emit);
  void finish(const Emit& emit);

 private:
  void emit_line(const Emit& emit);

  size_t max_line_;
  std::string pending_;
  bool cut_ = false;       // bytes of the pending line were dropped
  bool after_cr_ = false;  // the last byte fed was a carriage return
};

// Ends a line whose rest was dropped.
inline constexpr std::string_view LINE_CUT_MARK = " […ligne coupée]";

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace velkor::desktop
