// The daemon's clock: monotonic seconds as a floating-point number, the time
// in which its loops, due times and injected test clocks all count.
//
// Thread: any.
#pragma once

#include <chrono>

namespace velkor::daemon {

// Monotonic seconds (std::chrono::steady_clock) as a floating-point number.
inline double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace velkor::daemon
