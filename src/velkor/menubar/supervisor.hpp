// The parts of the daemon supervisor that stand apart from the application
// object: the rules that turn a daemon output line into a status, and the
// list of line listeners.
//
// Thread: `daemon_line` and `status_for_line` are pure. `Listeners` is safe
// from any thread; adding and removing belong to the main thread by
// convention of its users.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// "Arrêté (code {code})".
std::string stopped_with_code(int code);

// A daemon output line as listeners get it: white space removed at both
// ends, then one leading "[velkor] " removed.
std::string daemon_line(std::string_view raw);

// A status change: the status text and whether the daemon counts as running.
struct StatusChange {
  std::string text;
  bool running;
  bool operator==(const StatusChange&) const = default;
};

// The status that a daemon line (as `daemon_line` gives it) sets, tested in
// this order: "connected: " (the rest of the line), "ready" and
// "controller disconnected" ("Pas de manette"), "already running" ("Déjà
// lancé ailleurs", not running). Other lines set none.
std::optional<StatusChange> status_for_line(std::string_view line);

// A line listener: gets a daemon line, or nothing at all (the end mark) once
// the current daemon child has ended on its own. Must be safe to call from
// any thread. An exception that leaves it is dropped.
using LineListener = std::function<void(const std::optional<std::string>&)>;

// The ordered list of line listeners, guarded by one lock. Callers of
// `call` get a copy taken under the lock and call it outside the lock.
class Listeners {
 public:
  using Id = std::uint64_t;

  // Appends `listener`; the id removes it again.
  Id add(LineListener listener);
  void remove(Id id);
  size_t size() const;

  // Calls every listener in list order with `line`, from a copy of the
  // list; a listener that throws does not stop the others.
  void call(const std::optional<std::string>& line) const;

 private:
  mutable std::mutex mutex_;
  Id next_id_ = 1;
  std::vector<std::pair<Id, LineListener>> list_;
};

}  // namespace velkor::menubar
