// The parts of the daemon supervisor that stand apart from the application
// object: the rules that turn a daemon output line into a status (the list
// of line listeners is desktop/line_listeners.hpp).
//
// Thread: every function here is pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velkor/menubar/battery.hpp"
#include "velkor/menubar/platform_texts.hpp"

namespace velkor::menubar {

// The texts that the supervisor shows.
inline constexpr std::string_view STATUS_STOPPED = "Arrêté";
inline constexpr std::string_view STATUS_NO_PAD = "Pas de manette";
inline constexpr std::string_view STATUS_ELSEWHERE = "Déjà lancé ailleurs";
inline constexpr std::string_view TOGGLE_STOP = "Arrêter";
inline constexpr std::string_view TOGGLE_START = "Démarrer";
// The status when the daemon could not be started at all.
inline constexpr std::string_view STATUS_START_FAILED = "Démarrage impossible";

// The longest daemon line kept, in bytes: the rest of a longer line, up to
// its end, is dropped and the kept part ends with a mark.
inline constexpr size_t MAX_LINE_BYTES = 4096;
// The longest status text shown, in characters; a longer one ends in "…".
inline constexpr size_t MAX_STATUS_CHARS = 60;
// The longest error entry shown, in characters.
inline constexpr size_t MAX_ERROR_CHARS = 90;

// `text` cut to `max_chars` UTF-8 characters, the last of them "…" when it
// was cut.
std::string clip_label(std::string_view text, size_t max_chars);

// Whether a daemon line (as `daemon_line` gives it) reports an error: the
// daemon's "error: …" and "… failed: …" lines.
bool is_error_line(std::string_view line);

// The error entry's text for a daemon's error line: "Erreur : " and what the
// line says, without the daemon's own "error: " mark.
std::string error_entry_text(std::string_view line);

// The status item's tooltip while the status text is `status`: the app's
// name and the status, "Brisel — Pas de manette".
std::string tray_tooltip(std::string_view status);

// "Arrêté (code {code})".
std::string stopped_with_code(int code);

// A daemon output line as listeners get it: white space removed at both
// ends, then one leading "[velkor] " removed.
std::string daemon_line(std::string_view raw);

// A status change: the status text and whether the daemon counts as running.
struct StatusChange {
  std::string text;
  bool running;
  // Whether a pane waits for the person (the panel then asks for attention).
  bool waiting = false;
  bool operator==(const StatusChange&) const = default;
};

// The status that a daemon line (as `daemon_line` gives it) sets, tested in
// this order: "connected: " (the rest of the line), "ready" and
// "controller disconnected" ("Pas de manette"), "already running" ("Déjà
// lancé ailleurs", not running). Other lines set none.
std::optional<StatusChange> status_for_line(std::string_view line);

// The status while a tab that rang waits: this and the tab's name.
inline constexpr std::string_view STATUS_ALERT_PREFIX = "Un volet t'attend : ";

// The status that one daemon's lines set, line after line: the one of
// `status_for_line`, except that while a tab that rang waits (from the line
// "pane waiting: <tab>" to "no pane waiting", or to the loss of tmux) the
// status names it instead, with the daemon's running state, and that from
// the loss of tmux to its return ("tmux reconnected") the status is
// STATUS_WAITING again. While a controller is connected, its status shows
// the battery of the latest battery line (`with_battery`); a new connect
// or a disconnect forgets it. Starts from STATUS_WAITING, the status of a
// daemon just started. Thread: one at a time.
class StatusLines {
 public:
  // The status to show after `line`; none when the line changes nothing.
  std::optional<StatusChange> next(std::string_view line);

 private:
  StatusChange base_{std::string(STATUS_WAITING), true};
  // The connected controller's name, and its battery when a line told it.
  std::optional<std::string> controller_;
  std::optional<Battery> battery_;
  std::optional<std::string> waiting_;
  bool tmux_lost_ = false;
};

}  // namespace velkor::menubar
