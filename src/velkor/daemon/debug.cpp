// The daemon's debug switch, read from the environment once.
#include "velkor/daemon/debug.hpp"

#include <cstdlib>

namespace velkor::daemon {

const bool DEBUG = [] {
  const char* value = std::getenv("VELKOR_DEBUG");
  return value != nullptr && *value != '\0';
}();

}  // namespace velkor::daemon
