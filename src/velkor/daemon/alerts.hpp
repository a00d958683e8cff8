// What the daemon makes of the tabs that rang: from the host's reports of
// every tab that waits (terminal_host.hpp `watch_alerts`), whether one
// started waiting just now (the controller then rumbles) and which one the
// tray shows as waiting, by a line the tray reads (alert_lines.hpp).
//
// AlertTracker is pure; `follow_alerts` wires it to the host, the settings
// and the controller's rumble. Thread: the daemon's io_context thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/daemon/alert_lines.hpp"
#include "velkor/host/terminal_host.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::daemon {

class Light;
class Rumble;

class AlertTracker {
 public:
  struct Step {
    // A tab started waiting since the last report (never at the first
    // report: those tabs rang before the daemon listened).
    bool rang = false;
    // The line to write, when what the tray shows changes.
    std::optional<std::string> line;
    bool operator==(const Step&) const = default;
  };

  // Takes a report: every tab that waits now.
  Step update(const std::vector<host::Alert>& waiting);

 private:
  // The tabs that wait, in the order they started waiting.
  std::vector<host::Alert> waiting_;
  bool heard_ = false;
  // The label the last line named; none: no tab waits (or no line yet).
  std::optional<std::string> shown_;
};

// How long the controller rumbles for a tab that rang, and for the long
// press of `start`.
inline constexpr double BELL_RUMBLE_SECONDS = 0.3;
inline constexpr double LONG_PRESS_RUMBLE_SECONDS = 0.15;

// Hears `app`'s alerts for as long as the daemon runs: writes the tray's
// lines, rumbles `rumble` once for each tab that starts waiting unless the
// setting `rumble_on_bell` is false, and shows on `light` whether a tab
// waits unless `light_on_bell` is false. `config`, `rumble` and `light`
// must outlive the host's reports.
void follow_alerts(host::TerminalHost& app, const Settings& config, Rumble& rumble, Light& light);

}  // namespace velkor::daemon
