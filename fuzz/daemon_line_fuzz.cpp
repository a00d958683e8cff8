// Fuzzes the supervisor's reading of a daemon output line: trimming, the
// "[velkor] " prefix, the status it sets, whether it is an error, and the
// clipping of a label made of it.
#include <cstdint>
#include <string_view>

#include "velkor/menubar/supervisor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string line = velkor::menubar::daemon_line(raw);
  if (line.size() > raw.size()) __builtin_trap();
  (void)velkor::menubar::status_for_line(line);
  (void)velkor::menubar::is_error_line(line);
  const std::string clipped = velkor::menubar::clip_label(line, velkor::menubar::MAX_ERROR_CHARS);
  if (clipped.size() > line.size() + 3) __builtin_trap();  // at most "…" added
  (void)velkor::menubar::clip_label(line, size % 8);
  return 0;
}
