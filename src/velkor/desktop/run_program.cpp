// Helper programs with posix_spawn: each in a new session (so that a login
// shell never reaches a terminal and its whole group can be killed at once),
// output read through pipes with poll until a deadline. A program's exit is
// watched without collecting it (waitid with WNOWAIT) until the decision to
// kill its group is made: while the leader is not collected, its process
// group id cannot be reused, so the kill reaches our group and no other.
#include "velkor/desktop/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "velkor/unique_fd.hpp"

extern char** environ;

namespace velkor::desktop {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return UniqueFd(static_cast<int>(fd));
  }
#endif
  return UniqueFd();
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

struct SpawnActions {
  posix_spawn_file_actions_t value;
  SpawnActions() { posix_spawn_file_actions_init(&value); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
};
struct SpawnAttributes {
  posix_spawnattr_t value;
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
};

// Starts `argv` in a new session with standard input from /dev/null and
// standard output and error on `out` and `err` (/dev/null when -1); returns
// its process id.
pid_t start(const std::vector<std::string>& argv, int out, int err) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    const std::optional<fs::path> found = find_on_path(program);
    if (!found) throw std::runtime_error("cannot start " + program + ": not found on PATH");
    program = found->string();
  }

  SpawnActions actions;
  posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions.value, out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions.value, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err >= 0) {
    posix_spawn_file_actions_adddup2(&actions.value, err, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions.value, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1);

  SpawnAttributes attributes;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes.value, &all);
  posix_spawnattr_setsigmask(&attributes.value, &none);
  posix_spawnattr_setflags(&attributes.value,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, args.data(), environ);
  if (error != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  return pid;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Collects `pid`, waiting as long as it takes; returns its exit code.
int collect(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return decode_status(status);
}

// Whether `pid` has ended, without collecting it.
bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Waits until `pid` has ended (not collected) or `deadline` passes; returns
// whether it ended.
bool wait_ended(pid_t pid, const UniqueFd& pidfd, Clock::time_point deadline) {
  for (;;) {
    if (ended(pid)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (pidfd) {
      pollfd entry{pidfd.get(), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(left) + 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left + 1, 10)));
    }
  }
}

}  // namespace

ProgramResult run_with_limit(const std::vector<std::string>& argv, double limit_seconds) {
  const Clock::time_point deadline =
      Clock::now() +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit_seconds));
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const pid_t pid = start(argv, out.write.get(), err.write.get());
  const UniqueFd pidfd = open_pidfd(pid);
  out.write.reset();
  err.write.reset();

  ProgramResult result;
  pollfd entries[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  std::string* buffers[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const int ready = ::poll(entries, 2, static_cast<int>(left) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(entries[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        buffers[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        entries[i].fd = -1;
        --open_count;
      }
    }
  }
  if (open_count > 0 || !wait_ended(pid, pidfd, deadline)) {
    // Every member of the group goes, even when the leader has ended and a
    // process it left behind still holds the output open.
    ::kill(-pid, SIGKILL);
    collect(pid);
    result.timed_out = true;
    return result;
  }
  result.status = collect(pid);
  return result;
}

void launch(const std::vector<std::string>& argv) {
  const pid_t pid = start(argv, -1, -1);
  std::thread([pid] { collect(pid); }).detach();
}

std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace velkor::desktop
