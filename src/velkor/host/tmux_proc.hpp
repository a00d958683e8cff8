// What runs in a tmux pane, read from /proc: the foreground job's command
// line, and whether closing the pane would lose anything.
//
// Thread: any; each call reads /proc afresh and keeps nothing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velkor::host {

// The command line of the foreground job of the terminal whose first
// process (the pane's own) is `pane_pid`, found as the terminal finds it:
// the leader of the terminal's foreground process group, its arguments
// joined by spaces. When that leader is the pane's own process and runs one
// of `shells` (see runs_a_shell) with a child in its own group (a command
// substitution such as `d=$(pick-project …)`), that child's command line (the
// youngest one); a pane whose own process is any other program runs that
// program, whatever children it starts in its group. Absent when /proc has
// no answer.
std::optional<std::string> foreground_command_line(pid_t pane_pid,
                                                   const std::vector<std::string>& shells);

// The command name (/proc/<pid>/comm, as `ps -o comm` shows it) of the
// process whose command line `foreground_command_line` reads. Absent when
// /proc has no answer.
std::optional<std::string> foreground_name(pid_t pane_pid, const std::vector<std::string>& shells);

// Whether the shell `shell_pid` is its terminal's foreground job with no
// child of its own group running.
bool shell_is_idle(pid_t shell_pid);

// Whether the process `pid` runs one of `shells` (paths such as "/bin/bash";
// compared by the executable the path resolves to, a file replaced since the
// process started it counting as the one at its path, and by the name the
// process was started under, a login shell's leading "-" aside).
bool runs_a_shell(pid_t pid, const std::vector<std::string>& shells);

// Whether closing the pane whose own process is `pane_pid` loses nothing:
// that process is a shell of `shells` with nothing running in its
// foreground. A pane that runs any other program as its command (an editor,
// a monitor, an interpreter) is never idle. A process that is gone is idle.
bool pane_is_idle(pid_t pane_pid, const std::vector<std::string>& shells);

// The shells a pane may run: `user_shell` and `default_shell` when not
// empty, then every entry of /etc/shells.
std::vector<std::string> known_shells(const std::string& user_shell,
                                      const std::string& default_shell);

}  // namespace velkor::host
