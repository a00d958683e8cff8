/*
 * Starts the program with the test's pid and copies its output on a reader thread into a locked
 * string. finish waits for the program, then for the reader.
 */
#include "support/running_program.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "velkor/desktop/spawn.hpp"

namespace velkor::test {

// reader_ is declared last, so its thread starts after child_ and the buffer exist.
RunningProgram::RunningProgram(const std::vector<std::string>& argv)
    : child_(desktop::spawn_process(argv, ::getpid())), reader_([this] { read_output(); }) {}

RunningProgram::~RunningProgram() {
  if (!child_->exited()) {
    child_->signal(SIGKILL);
    child_->wait();
  }
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void RunningProgram::read_output() {
  char buffer[4096];
  while (!stop_) {
    pollfd ready{child_->output(), POLLIN, 0};
    // The 100 ms poll lets the loop see stop_ while the pipe stays open and silent.
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = ::read(child_->output(), buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
    std::lock_guard lock(mutex_);
    if (n > 0) output_.append(buffer, static_cast<size_t>(n));
  }
}

std::string RunningProgram::output() {
  std::lock_guard lock(mutex_);
  return output_;
}

int RunningProgram::finish() {
  const int code = child_->wait();
  if (reader_.joinable()) reader_.join();
  return code;
}

}  // namespace velkor::test
