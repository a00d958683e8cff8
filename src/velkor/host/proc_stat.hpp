// A process's line of /proc/<pid>/stat: the few fields the terminal host
// reads to follow a process's parent, group and terminal.
//
// Thread: any; each call reads /proc afresh and keeps nothing.
#pragma once

#include <sys/types.h>

#include <optional>

namespace velkor::host {

// The fields of /proc/<pid>/stat the host uses (proc(5)).
struct ProcStat {
  pid_t ppid = 0;                // the parent
  pid_t pgrp = 0;                // the process group
  pid_t tpgid = 0;               // the foreground group of its terminal
  unsigned long long start = 0;  // when it started, in clock ticks after boot
};

// The stat of `pid`; absent when the process is gone or the line cannot be
// read up to its start time.
std::optional<ProcStat> proc_stat(pid_t pid);

}  // namespace velkor::host
