// Child: a program started by a test, with pipes on its standard input,
// output and error, read line by line with deadlines. The child is killed
// (SIGKILL) and reaped when the object goes, if it still runs.
//
// Thread: one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velkor::test {

using namespace std::chrono_literals;

struct ChildOptions {
  std::vector<std::string> argv;
  // Environment changes over the test's own: a value sets, none removes.
  std::map<std::string, std::optional<std::string>> env;
  // Standard error into the standard-output pipe, as the supervisor does.
  bool merge_stderr = false;
};

class Child {
 public:
  explicit Child(const ChildOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output (without its newline), or none when
  // the deadline passes or the output ends first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 20s);
  // Reads output lines until one equals `line` (or starts with it when
  // `prefix`); returns every line read, the match last. Fails the test
  // (ADD_FAILURE) and returns what it read when none came in time.
  std::vector<std::string> read_until(const std::string& line, bool prefix = false,
                                      std::chrono::milliseconds timeout = 20s);
  // Everything left on standard output until it ends (the child exits).
  std::vector<std::string> rest_of_output(std::chrono::milliseconds timeout = 20s);
  // Every byte left on standard output until it ends, unsplit.
  std::string raw_output(std::chrono::milliseconds timeout = 20s);
  // Everything on standard error until it ends.
  std::string error_output(std::chrono::milliseconds timeout = 20s);

  void write(const std::string& text);
  void close_input();
  void signal(int signo);

  // The exit status, or −signal when a signal ended it; none on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = 20s);

 private:
  bool fill(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  bool out_ended_ = false;
  bool err_ended_ = false;
  std::optional<int> status_;
};

// What a program run to its end printed, and how it ended.
struct RunResult {
  int status;  // the exit status, or −signal
  std::string out;
};

// Runs `argv` (argv[0] looked up on PATH when it has no slash) with standard
// error discarded, reads all its standard output and waits for it. Throws
// std::runtime_error when it cannot start or does not end in time.
RunResult run_program(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = 60s);

// The path of a program built beside the tests (brisel, brisel-test-pad).
std::string built_program(const std::string& name);

// The voluntary context switches of every thread of process `pid`
// (/proc/<pid>/task/*/status): how often it went to sleep, that is how
// often it woke up.
long voluntary_switches(pid_t pid);

}  // namespace velkor::test
