// How TmuxHost hears bells without touching the user's tmux configuration:
// its control client subscribes (`refresh-client -B`, tmux 3.2 and later) to
// one format that lists every window of every session whose bell flag is
// set, and tmux reports the list again (`%subscription-changed`) whenever it
// changes, at most once a second. tmux sets a window's bell flag when a
// program in it rings while the window is not the current one of its
// session (or the session has no client), and clears it when the window is
// looked at; tmux 3.3 keeps no such flag per pane. Nothing is set on the
// server: no hook, no option. tmux counts the control client as showing its
// own session: a bell in that session's current window sets no flag, even
// while no person's client shows that session.
//
// Pure functions of the texts exchanged, apart from the host's own
// operations (tmux_alerts.cpp). Thread: any.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/host/terminal_host.hpp"

namespace velkor::host::tmux_alerts {

// The subscription's name, as tmux repeats it in each report.
inline constexpr std::string_view SUBSCRIPTION = "brisel-bells";

// The command that subscribes the control client. Each window that rang is
// listed as "<session id>:<window id>:<window index>:<session name>" and a
// tab; tmux allows neither ':' nor a raw tab in a session's name.
std::string subscribe_command();

// The windows a control-mode notification reports as waiting, in tmux's
// order (sessions by name, windows by index); none when the line is not a
// report of SUBSCRIPTION.
std::optional<std::vector<Alert>> parse_report(std::string_view line);

// Written once per daemon when tmux refuses the subscription (a tmux older
// than 3.2): the daemon drives as before, without bells. The reason follows.
inline constexpr std::string_view REFUSED_LINE_PREFIX =
    "[velkor] bells not followed: tmux refuses subscriptions: ";

}  // namespace velkor::host::tmux_alerts
