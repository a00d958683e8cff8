// How TmuxHost hears bells, every one of them, without a process per bell
// and without touching the user's configuration files.
//
// tmux sets a window's bell flag only when the window is not the current one
// of its session or the session has no client: a bell in the window a person
// looks at, or in the current window of the session the control client is
// attached to, sets none. But tmux runs its `alert-bell` hook for every bell
// (unless the user's `bell-action` is `none`). So, while the daemon runs, the
// server holds a few hooks of ours, each at index HOOK_INDEX of its array
// and each a `set-option` run inside tmux (no process):
//   alert-bell              the window's @brisel-bell counts one more bell;
//   session-window-changed  the window that became current is seen:
//                           @brisel-seen takes the count of @brisel-bell;
//   client-session-changed, client-attached
//                           the same for the window a person's client now
//                           shows (a control client's move sees nothing).
// A window waits while it has its bell flag or its count differs from its
// seen count. The daemon marks a window seen itself when the person uses the
// terminal on it (TmuxHost::seen_in_view, next_alert). The counts live in
// tmux, as user options of the windows, so a daemon that restarts finds the
// windows that still wait. The hooks are removed when the daemon stops; left
// behind by a crash they only count bells in options nobody shows, and the
// next daemon sets the same indices again. A tmux that refuses the hooks
// leaves the bell flags alone: bells out of view are heard as before.
//
// The control client subscribes (`refresh-client -B`, tmux 3.2 and later) to
// one format that lists every waiting window of every session, and tmux
// reports the list again (`%subscription-changed`) whenever it changes, at
// most once a second.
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

// The index of our command in each hook's array: one the user's own hooks
// are unlikely to take, and the same for every daemon, so that one left by a
// crash is replaced, never doubled.
inline constexpr int HOOK_INDEX = 7291;

// The window options that count the bells and the bells seen.
inline constexpr std::string_view BELLS_OPTION = "@brisel-bell";
inline constexpr std::string_view SEEN_OPTION = "@brisel-seen";

// The commands that subscribe the control client. Each waiting window is
// listed as "<bells>:<session id>:<window id>:<window index>:<session name>"
// (<bells> its bell count, empty where no hook counts), a tab, its name and
// a tab; tmux allows neither a raw tab nor ':' in a session's name, nor a
// raw tab in a window's name.
std::string subscribe_command();

// The commands that set our hooks, and those that remove them.
std::vector<std::string> hook_commands();
std::vector<std::string> unhook_commands();

// The command that marks `target` (a window target) seen: its seen count
// takes its bell count.
std::string mark_seen_command(const std::string& target);

// The format of a window, true ("1") while it waits for a person: its bell
// flag or a bell count not seen yet, and with `any_flag` its activity or
// silence flag too (the flags `next-window -a` goes to).
std::string waiting_format(bool any_flag);

// The windows a control-mode notification reports as waiting, in tmux's
// order (sessions by name, windows by index); none when the line is not a
// report of SUBSCRIPTION. Each is labelled "<session>:<index> (<name>)".
std::optional<std::vector<Alert>> parse_report(std::string_view line);

// Written once per daemon when tmux refuses the subscription (a tmux older
// than 3.2): the daemon drives as before, without bells. The reason follows.
inline constexpr std::string_view REFUSED_LINE_PREFIX =
    "[velkor] bells not followed: tmux refuses subscriptions: ";
// Written once per daemon when tmux refuses our hooks: bells out of view are
// still heard. The reason follows.
inline constexpr std::string_view NO_HOOK_LINE_PREFIX =
    "[velkor] bells in view not followed: tmux refuses the hook: ";

}  // namespace velkor::host::tmux_alerts
