// The normal mode's work after the lock is taken.
//
// Thread: the daemon's one thread.
#pragma once

#include <string_view>

namespace velkor::daemon {

// Begins each line about a setting of the wrong kind, written once at start.
inline constexpr std::string_view SETTINGS_LINE_PREFIX = "[velkor] settings: ";

// Runs the normal-mode daemon; returns only with an exit status. Errors that
// nothing handles are thrown.
int normal_mode();

}  // namespace velkor::daemon
