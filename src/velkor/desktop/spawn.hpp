// The one way the app starts a child process (the daemon, the guide's
// controller test, the setup checks' programs, the openers, the relaunch
// shell): `spawn`, with what differs between children stated in
// `SpawnOptions`. Whatever the options, a child starts from an argument
// vector, never through a shell; no descriptor of this process reaches it but
// its standard ones; its signals start at their defaults, unblocked; and it
// gets this process's environment with the options' variables laid over it.
//
// Thread: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/desktop/child.hpp"

namespace velkor::desktop {

struct SpawnOptions {
  // The process group: this process's own, or a new session and process
  // group led by the child, so that a login shell never reaches a terminal
  // and the whole group can be signalled at once (`Child::signal_group`).
  enum class Group { inherit, own_session };
  Group group = Group::inherit;

  // Standard input: this process's own, or /dev/null.
  enum class Input { inherit, null };
  Input input = Input::inherit;

  // Output capture: standard output and error both into one pipe
  // (`Child::output`), each into its own pipe (`Child::output` and
  // `Child::error_output`), both to /dev/null, or both left as this
  // process's own.
  enum class Output { merged, separate, discard, inherit };
  Output output = Output::merged;

  // What happens at the child's end: the caller collects its exit through
  // the record (`Child::wait`, `Child::exit_code`), or a detached thread of
  // this process collects it whenever it comes, whatever the status, so
  // that a child left to live on its own never stays a zombie.
  enum class Reap { caller, background };
  Reap reap = Reap::caller;

  // "NAME=value" entries set in the child's environment; an inherited
  // variable of the same name is replaced.
  std::vector<std::string> environment;

  // Whether argv[0] without "/" is looked up on PATH (`find_on_path`);
  // otherwise argv[0] is the program's path.
  bool search_path = false;
};

// Starts `argv` as `options` say and returns its record. Throws
// std::runtime_error when the program cannot be started (not found on PATH,
// not executable, no pipe).
std::shared_ptr<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

// The daemon and its controller test: `argv` with standard output and error
// in one pipe, standard input inherited, in this process group, and
// `VELKOR_PARENT_PID` set to `parent_pid` (an inherited value is replaced).
std::shared_ptr<Child> spawn_process(const std::vector<std::string>& argv, pid_t parent_pid);

// The first executable regular file called `name` in the folders of PATH,
// in order (an empty entry is the current folder); absent when there is none
// or PATH is unset. A name holding "/" is not looked up.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace velkor::desktop
