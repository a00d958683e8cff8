// The processes below a process, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velkor::test {

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  char state;        // 'Z' for a zombie
  std::string name;  // the command name (comm)
};

// Every process whose chain of parents leads to `root` (not `root`
// itself), zombies included.
std::vector<ProcessEntry> descendants(pid_t root);

// As `descendants`, without zombies: the processes still alive. (Orphans
// that come to a subreaper end as its zombies, where the system's init
// would reap them.)
std::vector<ProcessEntry> running_descendants(pid_t root);

// "name(pid)" for each, joined by spaces, for failure messages.
std::string describe(const std::vector<ProcessEntry>& processes);

}  // namespace velkor::test
