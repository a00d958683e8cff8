// The daemon's lines about the tabs that wait after ringing, as the tray reads
// them: "[velkor] pane waiting: <session>:<window>" while one waits (the one
// that rang last among those still waiting), "[velkor] no pane waiting" once
// every one was looked at. Written by the daemon (alerts.hpp), read by the
// tray's status rules, which need nothing else of the daemon.
#pragma once

#include <string_view>

namespace velkor::daemon {

inline constexpr std::string_view ALERT_LINE_PREFIX = "[velkor] pane waiting: ";
inline constexpr std::string_view NO_ALERT_LINE = "[velkor] no pane waiting";

}  // namespace velkor::daemon
