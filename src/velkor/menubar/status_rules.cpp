// The supervisor's status rules: how a daemon output line reads once
// trimmed, and the status it sets. Kept apart from the operations that drive
// the child and the toolkit, so that they are tested and fuzzed alone.
#include <string>

#include "velkor/menubar/supervisor.hpp"
#include "velkor/output.hpp"

namespace velkor::menubar {

std::string stopped_with_code(int code) {
  return std::string(STATUS_STOPPED) + " (code " + std::to_string(code) + ")";
}

std::string daemon_line(std::string_view raw) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  const size_t first = raw.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  std::string_view line = raw.substr(first, raw.find_last_not_of(SPACE) - first + 1);
  if (line.starts_with(LINE_PREFIX)) line.remove_prefix(LINE_PREFIX.size());
  return std::string(line);
}

std::optional<StatusChange> status_for_line(std::string_view line) {
  constexpr std::string_view CONNECTED = "connected: ";
  if (line.starts_with(CONNECTED)) {
    return StatusChange{std::string(line.substr(CONNECTED.size())), true};
  }
  if (line.starts_with("ready")) return StatusChange{std::string(STATUS_NO_PAD), true};
  if (line.starts_with("controller disconnected")) {
    return StatusChange{std::string(STATUS_NO_PAD), true};
  }
  if (line.starts_with("already running")) {
    return StatusChange{std::string(STATUS_ELSEWHERE), false};
  }
  return std::nullopt;
}

}  // namespace velkor::menubar
