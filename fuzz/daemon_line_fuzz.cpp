// Fuzzes the supervisor's reading of a daemon output line: trimming, the
// "[velkor] " prefix, and the status it sets.
#include <cstdint>
#include <string_view>

#include "velkor/menubar/supervisor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string line = velkor::menubar::daemon_line(raw);
  if (line.size() > raw.size()) __builtin_trap();
  (void)velkor::menubar::status_for_line(line);
  return 0;
}
