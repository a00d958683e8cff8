// The supervisor's status rules: how a daemon output line reads once
// trimmed, the status it sets, whether it reports an error, and how a label
// is clipped. Kept apart from the operations that drive
// the child and the toolkit, so that they are tested and fuzzed alone.
#include "velkor/menubar/supervisor.hpp"

#include <string>

#include "velkor/daemon/alert_lines.hpp"
#include "velkor/host/tmux_lines.hpp"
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

std::optional<StatusChange> StatusLines::next(std::string_view line) {
  // The daemon's lines as `daemon_line` gives them: without LINE_PREFIX.
  const std::string_view waiting = daemon::ALERT_LINE_PREFIX.substr(LINE_PREFIX.size());
  const std::string_view none = daemon::NO_ALERT_LINE.substr(LINE_PREFIX.size());
  const std::string_view lost = host::LOST_LINE.substr(LINE_PREFIX.size());
  const std::string_view back = host::RECONNECTED_LINE.substr(LINE_PREFIX.size());
  if (line == lost) {
    if (tmux_lost_) return std::nullopt;
    // No tab waits without tmux, and no controller does anything.
    waiting_.reset();
    tmux_lost_ = true;
  } else if (line == back) {
    if (!tmux_lost_) return std::nullopt;
    tmux_lost_ = false;
  } else if (line.starts_with(waiting)) {
    waiting_ = std::string(line.substr(waiting.size()));
  } else if (line == none) {
    if (!waiting_) return std::nullopt;
    waiting_.reset();
  } else if (std::optional<Battery> battery = battery_for_line(line)) {
    if (!controller_ || battery == battery_) return std::nullopt;
    battery_ = battery;
    base_.text = with_battery(*controller_, battery_);
  } else if (std::optional<StatusChange> change = status_for_line(line)) {
    base_ = std::move(*change);
    battery_.reset();
    controller_.reset();
    if (line.starts_with("connected: ")) controller_ = base_.text;
  } else {
    return std::nullopt;
  }
  if (tmux_lost_) return StatusChange{std::string(STATUS_WAITING), base_.running};
  if (waiting_)
    return StatusChange{std::string(STATUS_ALERT_PREFIX) + *waiting_, base_.running, true};
  return base_;
}

std::string clip_label(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  size_t cut = 0;  // the byte where the (max_chars - 1)th character ends
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars - 1) cut = i;
    if (++chars > max_chars) return std::string(text.substr(0, cut)) + "…";
  }
  return std::string(text);
}

std::string tray_tooltip(std::string_view status) { return "Brisel — " + std::string(status); }

std::string error_entry_text(std::string_view line) {
  constexpr std::string_view MARK = "error: ";
  if (line.starts_with(MARK)) line.remove_prefix(MARK.size());
  return "Erreur : " + std::string(line);
}

bool is_error_line(std::string_view line) {
  return line.starts_with("error") || line.find(" failed: ") != std::string_view::npos;
}

}  // namespace velkor::menubar
