// Short-lived helper programs of the setup guide: run one with a time limit
// and collect what it printed, or launch one that lives on its own (a
// terminal, a browser) without waiting for it. Both start through `spawn`:
// each program runs in a session and process group of its own, with standard
// input from /dev/null, looked up on PATH when its name holds no "/".
//
// Thread: every function may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "velkor/desktop/spawn.hpp"

namespace velkor::desktop {

// What a program run to its end printed, and how it ended.
struct ProgramResult {
  bool timed_out = false;  // the limit passed; the program was killed
  int status = -1;         // exit status, or the negative signal number
  std::string out;         // standard output
  std::string err;         // standard error, apart
};

// Runs `argv` (argv[0] a path, or a name looked up on PATH) with this
// process's environment and waits for it to end and close its output, up to
// `limit_seconds`. When the limit passes, the program's whole process group
// is killed (SIGKILL) and the program is collected before this returns: no
// process of the run is left behind. Throws std::runtime_error when the
// program cannot be started.
ProgramResult run_with_limit(const std::vector<std::string>& argv, double limit_seconds);

// Starts `argv` (as above) with its output sent to /dev/null and returns at
// once; a detached thread collects it when it ends, whatever its status.
// Throws std::runtime_error when the program cannot be started.
void launch(const std::vector<std::string>& argv);

}  // namespace velkor::desktop
