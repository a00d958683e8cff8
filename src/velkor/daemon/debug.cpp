// The daemon's debug switch, read from the environment once.
#include "velkor/daemon/debug.hpp"

#include <cstdlib>

namespace velkor::daemon {

bool DEBUG() {
  static const bool debug = [] {
    const char* value = std::getenv("VELKOR_DEBUG");
    return value != nullptr && *value != '\0';
  }();
  return debug;
}

}  // namespace velkor::daemon
