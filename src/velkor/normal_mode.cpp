// The normal mode, as far as this build goes: it holds the lock (taken by the
// caller) and waits until its parent is gone or a signal ends it.
#include "velkor/normal_mode.hpp"

#include <chrono>
#include <thread>

#include "velkor/daemon.hpp"

namespace velkor::daemon {

int normal_mode() {
  const int parent_pid = read_parent_pid();
  while (!parent_gone(parent_pid)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

}  // namespace velkor::daemon
