// Starting children with posix_spawn. The program is resolved before the
// start (PATH lookup in this process), the standard descriptors are set with
// file actions and every other descriptor is closed in the child, even one
// a library opened without close-on-exec.
#include "velkor/desktop/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "velkor/unique_fd.hpp"

extern char** environ;

namespace velkor::desktop {
namespace fs = std::filesystem;

namespace {

// Builds the exception message from an error number passed in, since posix_spawn returns its error
// rather than setting errno.
std::runtime_error system_error(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends are close-on-exec, so a pipe made here never leaks into another child started at the
// same time; the child gets its end only through the dup2 file action, which makes a copy without
// that flag.
Pipe make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw system_error("cannot make a pipe", errno);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// RAII holders for the posix_spawn attribute objects.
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

// The variable's name of a "NAME=value" entry, with its "=".
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=') + 1); }

}  // namespace

std::shared_ptr<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::runtime_error("spawn: empty command line");
  std::string program = argv[0];
  // The lookup runs here, before the start, so a missing program throws a clear "not found on
  // PATH" error instead of failing inside posix_spawn.
  if (options.search_path && program.find('/') == std::string::npos) {
    const std::optional<fs::path> found = find_on_path(program);
    if (!found) throw std::runtime_error("cannot start " + program + ": not found on PATH");
    program = found->string();
  }

  SpawnActions actions;
  if (options.input == SpawnOptions::Input::null) {
    posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // For discard and inherit these stay empty, and the Child gets empty read ends.
  Pipe out;
  Pipe err;
  switch (options.output) {
    case SpawnOptions::Output::merged:
      out = make_pipe();
      posix_spawn_file_actions_adddup2(&actions.value, out.write.get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions.value, out.write.get(), STDERR_FILENO);
      break;
    case SpawnOptions::Output::separate:
      out = make_pipe();
      err = make_pipe();
      posix_spawn_file_actions_adddup2(&actions.value, out.write.get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions.value, err.write.get(), STDERR_FILENO);
      break;
    case SpawnOptions::Output::discard:
      posix_spawn_file_actions_addopen(&actions.value, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions.value, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case SpawnOptions::Output::inherit:
      break;
  }
  // File actions run in order: the dup2 copies onto 1 and 2 happen first, then this closes
  // everything from 3 up, including the original pipe ends and descriptors opened without
  // close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1);

  SpawnAttributes attributes;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // Every signal is reset to its default and none is blocked, whatever this process had set or
  // blocked.
  posix_spawnattr_setsigdefault(&attributes.value, &all);
  posix_spawnattr_setsigmask(&attributes.value, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.group == SpawnOptions::Group::own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes.value, flags);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // An inherited entry is dropped when it starts with an option's name including "=": with
  // "PATH=/x" set, "PATH=/usr/bin" is dropped but "PATHX=1" stays.
  std::vector<char*> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& set : options.environment) {
      replaced = replaced || std::string_view(*entry).starts_with(name_of(set));
    }
    if (!replaced) env.push_back(*entry);
  }
  // The option entries come after the inherited ones, each replacing any inherited variable of the
  // same name.
  for (const std::string& set : options.environment) env.push_back(const_cast<char*>(set.c_str()));
  env.push_back(nullptr);

  // The write ends in out and err are closed when this function returns, so only the child holds
  // them and the reader sees end of file once the child and its descendants close them.
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value,
                                  args.data(), env.data());
  if (error != 0) throw system_error("cannot start " + program, error);
  auto child = std::make_shared<Child>(pid, std::move(out.read), std::move(err.read));
  if (options.reap == SpawnOptions::Reap::background) {
    // The thread keeps its own shared_ptr, so the record lives until the child is collected even
    // if the caller drops it.
    std::thread([child] { child->wait(); }).detach();
  }
  return child;
}

std::shared_ptr<Child> spawn_process(const std::vector<std::string>& argv, pid_t parent_pid) {
  SpawnOptions options;
  options.environment = {"VELKOR_PARENT_PID=" + std::to_string(parent_pid)};
  return spawn(argv, options);
}

// Empty segments mean the current folder: with PATH "/bin::/usr/bin" the middle entry checks
// "./name". The last segment has no colon, so substr takes the rest and the loop then ends.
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
