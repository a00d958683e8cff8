// Child processes with piped output: the child record (process id, read end
// of the output pipe, exit code collected exactly once), the start of a
// child, and the splitting of its output into lines.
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
  Child(pid_t pid, UniqueFd output, UniqueFd pidfd);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The read end of the child's output pipe (standard output and error).
  int output() const { return output_.get(); }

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

 private:
  std::optional<int> collect_locked();
  // Waits up to `timeout_ms` (-1: no limit) for the exit without collecting.
  void wait_exit(int timeout_ms);

  const pid_t pid_;
  UniqueFd output_;
  UniqueFd pidfd_;  // may be empty where the system has no process descriptors
  std::mutex mutex_;
  std::optional<int> code_;
};

// Starts `argv` (argv[0] is the program's path) with the environment of this
// process, where `VELKOR_PARENT_PID` is set to `parent_pid` (an inherited
// value is replaced). Standard output and standard error go into one new
// pipe whose read end the record holds; standard input is inherited; no
// other descriptor reaches the child; signals start at their defaults,
// unblocked. Throws std::runtime_error when the program cannot be started.
std::shared_ptr<Child> spawn_process(const std::vector<std::string>& argv, pid_t parent_pid);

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
