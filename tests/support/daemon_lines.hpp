// The lines of `brisel --daemon` that the tests of its process wait for,
// word for word as a user reads them.
#pragma once

#include <string>

namespace velkor::test {

inline const std::string READY = "[velkor] ready — waiting for a controller";
inline const std::string GONE = "[velkor] menu bar app gone — exiting";
inline const std::string BANNER = "[velkor] test mode — press buttons, Ctrl-C to quit";
inline const std::string ALREADY = "[velkor] already running — stop the other one first";

}  // namespace velkor::test
