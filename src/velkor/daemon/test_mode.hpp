// The controller test (`--test`): prints every button change of the
// controllers as a line, the right stick's directions among them, until
// Ctrl-C or the end of the supervising parent.
//
// Thread: everything here runs on the daemon's one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor::daemon {

inline constexpr std::string_view TEST_BANNER =
    "[velkor] test mode — press buttons, Ctrl-C to quit";
// The controller test's shortest pause between two passes.
inline constexpr double TEST_PASS_SECONDS = 0.01;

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

// Runs the controller test: loads the settings, writes TEST_BANNER, then the
// lines of every change. Ends the process with status 0 once the parent is
// gone; errors are thrown.
[[noreturn]] void test_mode();

}  // namespace velkor::daemon
