/*
 * Spawns a program with posix_spawnp, using a given argument list and environment, with its
 * standard input, output and error on pipes, and reads what it prints against deadlines. Partial
 * standard output is kept in out_buffer_, which read_line, read_until, rest_of_output and
 * raw_output all share, so text buffered by one call is seen by the next. out_ended_ and
 * err_ended_ record end of file. wait polls waitpid and caches the status; signal and the
 * destructor check that cache, so a reaped process is not signalled again. run_program chains
 * these steps: close input, drain output, drain errors, then wait.
 */
#include "support/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velkor::test {
namespace {

// Returns the milliseconds left until the deadline, clamped at 0 so that poll never gets a
// negative (infinite) timeout. For example, a deadline passed 3 ms ago gives 0, which makes poll
// return at once.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void make_pipe(int fds[2]) {
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions give the child fds 0
  // to 2 without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

std::string built_program(const std::string& name) { return std::string(BRISEL_BINARY_DIR) + "/" + name; }

// Sums voluntary_ctxt_switches over every thread in /proc/<pid>/task; for example, two threads
// with 3 and 5 switches give 8. The directory_iterator throws if the process is gone.
long voluntary_switches(pid_t pid) {
  long total = 0;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line)) {
      if (line.rfind(key, 0) == 0) total += std::stol(line.substr(key.size()));
    }
  }
  return total;
}

Child::Child(const ChildOptions& options) {
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  // Starts from this process's environment. An entry in options.env with a value overrides the
  // inherited one, and an entry with nullopt removes it.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : options.env) {
    if (value) env[key] = *value;
    else env.erase(key);
  }
  std::vector<std::string> env_strings;
  // envp and argv point into env_strings and args, so both vectors must outlive posix_spawnp.
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv is copied because posix_spawnp needs non-const char pointers.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // With merge_stderr, fd 2 also goes to the output pipe, and err_ended_ is then set so that
  // error_output never reads the unused error pipe.
  posix_spawn_file_actions_adddup2(&actions, options.merge_stderr ? out[1] : err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child gets an empty signal mask, with SIGINT, SIGTERM and SIGPIPE reset to their defaults,
  // so it reacts to them even if the test process blocks or ignores them.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = ::posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends were closed above, so reads here see end of file once the child and anything
  // it started close theirs. The parent keeps the write end of input and the read ends of output
  // and error.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (options.merge_stderr) err_ended_ = true;
  // posix_spawnp returns its error number directly rather than through errno.
  if (rc != 0) throw std::runtime_error("spawn " + args[0] + ": " + std::strerror(rc));
}

Child::~Child() {
  // A child that has not been reaped is killed and given up to 20 s to be reaped before its
  // descriptors close.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(20s);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Reads at most one 4096-byte chunk once fd is readable. Returns true when data arrived, when poll
// timed out or failed, or when read was interrupted. Returns false only at end of file or on
// another read error, which callers record as ended.
bool Child::fill(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, remaining_ms(deadline));
  if (ready <= 0) return true;  // time-out: not ended
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) {
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && errno == EINTR;
}

// Returns one line without its newline, taking buffered text first. Returns nullopt when the
// deadline passes, or when output has ended with no newline left; any partial tail stays in
// out_buffer_.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto newline = out_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = out_buffer_.substr(0, newline);
      out_buffer_.erase(0, newline + 1);
      return line;
    }
    if (out_ended_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (!fill(out_, out_buffer_, deadline)) out_ended_ = true;
  }
}

// Reads lines until one equals `wanted`, or starts with it when prefix is set. Each read_line gets
// only the time left on the shared deadline. On timeout it records a test failure listing the
// lines read and returns them, so the test goes on.
std::vector<std::string> Child::read_until(const std::string& wanted, bool prefix,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> lines;
  for (;;) {
    auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) {
      std::string seen;
      for (const auto& l : lines) seen += "\n  " + l;
      ADD_FAILURE() << "no line \"" << wanted << "\" in time; read:" << seen;
      return lines;
    }
    lines.push_back(*line);
    if (prefix ? line->rfind(wanted, 0) == 0 : *line == wanted) return lines;
  }
}

std::vector<std::string> Child::rest_of_output(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> lines;
  while (auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
             deadline - std::chrono::steady_clock::now()))) {
    lines.push_back(*line);
  }
  // A last line with no trailing newline is returned only once output has ended, so a line still
  // being written is not taken on timeout.
  if (!out_buffer_.empty() && out_ended_) lines.push_back(std::exchange(out_buffer_, ""));
  return lines;
}

// Reads until end of file or the deadline, then hands over everything buffered, including lines
// read_line has not yet taken, leaving the buffer empty.
std::string Child::raw_output(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!out_ended_ && std::chrono::steady_clock::now() < deadline) {
    if (!fill(out_, out_buffer_, deadline)) out_ended_ = true;
  }
  return std::exchange(out_buffer_, "");
}

RunResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  // Input is closed first, so a program that reads it sees end of file. The error pipe is drained
  // so the child does not block writing to it, and that text is discarded. Each of the three
  // stages has its own full timeout.
  Child child({argv, {}, false});
  child.close_input();
  RunResult result{0, child.raw_output(timeout)};
  child.error_output(timeout);
  const std::optional<int> status = child.wait(timeout);
  if (!status) throw std::runtime_error(argv[0] + " did not end in time");
  result.status = *status;
  return result;
}

// Returns all error text read so far without clearing it, unlike raw_output, which empties its
// buffer.
std::string Child::error_output(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!err_ended_ && std::chrono::steady_clock::now() < deadline) {
    if (!fill(err_, err_buffer_, deadline)) err_ended_ = true;
  }
  return err_buffer_;
}

// Loops because write may accept only part of the text; interrupted writes are retried.
void Child::write(const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(in_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("write to child: ") + std::strerror(errno));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// Setting the descriptor to -1 makes later calls and the destructor skip it.
void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Child::signal(int signo) {
  if (!status_) ::kill(pid_, signo);
}

// Polls waitpid every 5 ms without blocking. The status is the exit code, or the negated signal
// number, such as -9 after SIGKILL. It is cached, so later calls return it at once. A waitpid
// error other than EINTR returns nullopt.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace velkor::test
