// A program that a test starts and watches: its process (a `Child` with
// `VELKOR_PARENT_PID` set to the test), and its merged output kept for checks
// and failure reports. The program is killed when the object goes.
//
// Thread: the object belongs to the test's thread; a reader thread of its
// own drains the output.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velkor/desktop/child.hpp"

namespace velkor::test {

class RunningProgram {
 public:
  // Starts `argv` (argv[0] a path). Throws std::runtime_error when it cannot.
  explicit RunningProgram(const std::vector<std::string>& argv);
  // Kills the program (SIGKILL) unless it has exited, then stops reading.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  desktop::Child& child() { return *child_; }
  // The output read so far.
  std::string output();
  // The exit code once the program has ended and its output is all read.
  int finish();

 private:
  void read_output();

  std::shared_ptr<desktop::Child> child_;
  std::mutex mutex_;
  std::string output_;
  // Told to stop: the output pipe may outlive the program when a process it
  // started inherits it (a relaunched app), so the reader does not wait for
  // the end of output once the program is gone.
  std::atomic<bool> stop_ = false;
  std::thread reader_;
};

}  // namespace velkor::test
