// The tabs that rang: what each report of the host changes.
#include "velkor/daemon/alerts.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include "velkor/daemon/light.hpp"
#include "velkor/daemon/rumble.hpp"
#include "velkor/output.hpp"

namespace velkor::daemon {

// Tabs are matched by `tab` alone, so a label that changes keeps its tab's place and does not
// count as a new ring.
AlertTracker::Step AlertTracker::update(const std::vector<host::Alert>& waiting) {
  Step step;
  auto among = [](const std::vector<host::Alert>& alerts, const host::Alert& alert) {
    return std::find_if(alerts.begin(), alerts.end(),
                        [&](const host::Alert& a) { return a.tab == alert.tab; }) != alerts.end();
  };
  // Tabs missing from the report are dropped first, so a tab that stops waiting and later rings
  // again is appended anew at the back and counts as rang.
  std::erase_if(waiting_, [&](const host::Alert& old) { return !among(waiting, old); });
  for (const host::Alert& alert : waiting) {
    auto known = std::find_if(waiting_.begin(), waiting_.end(),
                              [&](const host::Alert& a) { return a.tab == alert.tab; });
    if (known != waiting_.end()) {
      known->label = alert.label;  // a session renamed meanwhile
      continue;
    }
    waiting_.push_back(alert);
    // On the first report `heard_` is still false, so those tabs only fill `waiting_`.
    if (heard_) step.rang = true;
  }
  heard_ = true;
  std::optional<std::string> shown;
  // The newest tab still waiting is named: with A then B waiting and B looked at, the next report
  // holds only A, so the line names A.
  if (!waiting_.empty()) shown = waiting_.back().label;
  // Only a change writes a line; a first report with no tab waiting matches the empty `shown_` and
  // writes nothing.
  if (shown != shown_) {
    step.line = shown ? std::string(ALERT_LINE_PREFIX) + *shown : std::string(NO_ALERT_LINE);
    shown_ = std::move(shown);
  }
  return step;
}

void follow_alerts(host::TerminalHost& app, const Settings& config, Rumble& rumble, Light& light) {
  // Shared into the callback, so the tracker lives as long as the host keeps that callback.
  auto tracker = std::make_shared<AlertTracker>();
  app.watch_alerts([tracker, &config, &rumble, &light](std::vector<host::Alert> waiting) {
    const AlertTracker::Step step = tracker->update(waiting);
    // The rumble first: the hand feels it as soon as the daemon knows.
    if (step.rang && config.options.rumble_on_bell) rumble.pulse(BELL_RUMBLE_SECONDS);
    // Set on every report, not only on a change of line, so the light follows the host's current
    // list.
    if (config.options.light_on_bell) light.set_waiting(!waiting.empty());
    if (step.line) write_line(*step.line);
  });
}

}  // namespace velkor::daemon
