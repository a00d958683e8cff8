// The tabs that rang: tmux's reports of its subscription read into tabs,
// and what each report makes the daemon do (rumble, the tray's line).
#include "velkor/daemon/alerts.hpp"

#include <gtest/gtest.h>

#include "velkor/host/tmux_alerts.hpp"

namespace velkor::daemon {
namespace {

using host::Alert;
using Step = AlertTracker::Step;

}  // namespace
}  // namespace velkor::daemon

namespace velkor::host {
void PrintTo(const Alert& alert, std::ostream* out) { *out << alert.tab << " " << alert.label; }
}  // namespace velkor::host

namespace velkor::daemon {
namespace {

TEST(TmuxAlerts, ReadsTheWindowsOfItsOwnReportsOnly) {
  using A = std::optional<std::vector<Alert>>;
  const std::pair<std::string, A> cases[] = {
      {"%subscription-changed brisel-bells $0 - - - : ", std::vector<Alert>{}},
      {"%subscription-changed brisel-bells $0 - - - : 2:$0:@1:1:main\tcloche\t",
       std::vector<Alert>{{"@1", "main:1 (cloche)"}}},
      // A window flagged by tmux, where no hook counted its bells.
      {"%subscription-changed brisel-bells $0 - - - : :$0:@1:1:main\tcloche\t",
       std::vector<Alert>{{"@1", "main:1 (cloche)"}}},
      // Sessions by name, windows by index, as tmux lists them; a name may
      // hold spaces, colons and the words of the line itself.
      {"%subscription-changed brisel-bells $3 - - - : 1:$0:@1:1:main\tsh\t3:$1:@2:0:my - - "
       "other\tvim: a b\t",
       std::vector<Alert>{{"@1", "main:1 (sh)"}, {"@2", "my - - other:0 (vim: a b)"}}},
      // A window without a name is named by its index alone.
      {"%subscription-changed brisel-bells $0 - - - : 1:$0:@1:1:main\t\t",
       std::vector<Alert>{{"@1", "main:1"}}},
      // Another subscription, another notification, a cut entry.
      {"%subscription-changed other $0 - - - : 1:$0:@1:1:main\tsh\t", std::nullopt},
      {"%subscription-changed brisel-bellsX $0 - - - : 1:$0:@1:1:main\tsh\t", std::nullopt},
      {"%client-session-changed /dev/pts/3 $1 other", std::nullopt},
      {"%subscription-changed brisel-bells $0 - - - : 1:$0:@1\tsh\t1:$0:@2:2:main\tsh\t",
       std::vector<Alert>{{"@2", "main:2 (sh)"}}},
  };
  for (const auto& [line, alerts] : cases)
    EXPECT_EQ(host::tmux_alerts::parse_report(line), alerts) << line;
}

TEST(AlertTracker, RumblesForEachTabThatStartsWaitingAndShowsTheLastOne) {
  const Alert one{"@1", "main:1"}, two{"@2", "main:2"}, other{"@7", "work:0"};
  struct Report {
    std::vector<Alert> waiting;
    Step step;
  };
  const Report reports[] = {
      // The first report: what rang before the daemon listened is shown,
      // without a rumble.
      {{one}, {false, "[velkor] pane waiting: main:1"}},
      {{one}, {false, std::nullopt}},
      {{one, two}, {true, "[velkor] pane waiting: main:2"}},
      // tmux lists other sessions first by name: the last one to ring
      // is still the one shown.
      {{other, one, two}, {true, "[velkor] pane waiting: work:0"}},
      {{one, two}, {false, "[velkor] pane waiting: main:2"}},
      {{one, two}, {false, std::nullopt}},
      {{one}, {false, "[velkor] pane waiting: main:1"}},
      {{}, {false, "[velkor] no pane waiting"}},
      {{}, {false, std::nullopt}},
      // A tab looked at and rung again rumbles again.
      {{one}, {true, "[velkor] pane waiting: main:1"}},
      // A session renamed while its tab waits.
      {{{"@1", "renamed:1"}}, {false, "[velkor] pane waiting: renamed:1"}},
  };
  AlertTracker tracker;
  int n = 0;
  for (const Report& r : reports) EXPECT_EQ(tracker.update(r.waiting), r.step) << "report " << n++;
}

TEST(AlertTracker, AFirstReportWithNothingWaitingWritesNothing) {
  AlertTracker tracker;
  EXPECT_EQ(tracker.update({}), (Step{false, std::nullopt}));
  EXPECT_EQ(tracker.update({{"@4", "main:4"}}), (Step{true, "[velkor] pane waiting: main:4"}));
}

}  // namespace
}  // namespace velkor::daemon
