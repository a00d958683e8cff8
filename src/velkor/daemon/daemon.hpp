// The daemon's process contract: the mode chosen by `--test` (the controller
// test, test_mode.hpp, or the normal mode, normal_mode.hpp) and the lock that
// allows one normal-mode daemon per home folder.
//
// Thread: everything here runs on the daemon's one thread.
#pragma once

#include <span>
#include <string_view>

#include "velkor/unique_fd.hpp"

namespace velkor::daemon {

// The daemon's entry: the test mode with `--test` among `args`, otherwise
// the normal mode. Returns the exit status.
int main(std::span<char* const> args);

inline constexpr std::string_view ALREADY_RUNNING =
    "[velkor] already running — stop the other one first";

// Takes the daemon lock: creates ~/.cache, opens the lock file (close-on-exec,
// truncated) and locks it exclusively without waiting. When another process
// holds it, writes ALREADY_RUNNING to standard error and exits with status 1.
// Other failures throw std::runtime_error. The returned descriptor holds the
// lock; keep it open for the life of the process.
UniqueFd single_instance();

}  // namespace velkor::daemon
