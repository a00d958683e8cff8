// The daemon's process contract: the mode chosen by `--test`, the lock that
// allows one normal-mode daemon per home folder, the parent check, and the
// controller test that prints every button change.
//
// Thread: everything here runs on the daemon's one thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/unique_fd.hpp"

namespace velkor::daemon {

// The daemon's entry: the test mode with `--test` among `args`, otherwise
// the normal mode. Returns the exit status.
int main(std::span<char* const> args);

inline constexpr std::string_view ALREADY_RUNNING =
    "[velkor] already running — stop the other one first";
inline constexpr std::string_view TEST_BANNER =
    "[velkor] test mode — press buttons, Ctrl-C to quit";
// The controller test's shortest pause between two passes.
inline constexpr double TEST_PASS_SECONDS = 0.01;

// Takes the daemon lock: creates ~/.cache, opens the lock file (close-on-exec,
// truncated) and locks it exclusively without waiting. When another process
// holds it, writes ALREADY_RUNNING to standard error and exits with status 1.
// Other failures throw std::runtime_error. The returned descriptor holds the
// lock; keep it open for the life of the process.
UniqueFd single_instance();

// VELKOR_PARENT_PID: 0 when absent or empty, else the decimal integer.
// Throws std::runtime_error when the value is not an integer.
int read_parent_pid();

// Whether the watched parent is gone: `parent_pid` is not 0 and differs from
// the process's current parent.
bool parent_gone(int parent_pid);

// Whether VELKOR_DEBUG is set and not empty, read once at process start.
bool DEBUG();

// A controller-test line: the name padded to 12 characters, a space, then
// "down" or "up".
std::string test_line(std::string_view button, bool pressed);

// The right stick's direction in the controller test.
enum class StickDirection { kCentred, kUp, kDown };

// The direction of a right-stick value: up below −12000, down above 12000.
StickDirection stick_direction(int right_y);

// The test lines for a move of the right stick from `last` to `now`: the
// release of the old direction first, then the press of the new one.
std::vector<std::string> rstick_lines(StickDirection last, StickDirection now);

}  // namespace velkor::daemon
