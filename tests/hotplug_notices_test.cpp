// Hot-plug notices of controller nodes: which messages are about one, and
// how long one keeps the loop passing, SDL's list of joysticks and the clock
// given.
#include "velkor/daemon/hotplug_notices.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velkor/daemon/pass_wait.hpp"

namespace velkor::daemon {
namespace {

using Listed = std::set<std::string, std::less<>>;
// Both notices name the same node, so the cases that give both show how an add and a removal of
// one node interact.
const HotplugNotice ADDED{"/dev/input/event7", true};
const HotplugNotice REMOVED{"/dev/input/event7", false};

TEST(HotplugNotice, UdevMessagesAboutControllerNodes) {
  // A null field stands for a udev property the message lacks; a null notice means the message is
  // not about a controller node.
  struct Case {
    const char* name;
    const char* action;
    const char* devnode;
    const char* id_input;
    const char* joystick;
    std::optional<HotplugNotice> notice;
  };
  // Only the first two adds and the removal produce a notice: a removal counts whatever the node's
  // class, while a non-joystick class, a js node, no node, a change, a path outside /dev/input or
  // a non-numeric suffix produce none.
  const Case cases[] = {
      {"a joystick's event node added", "add", "/dev/input/event7", "1", "1", ADDED},
      {"an unclassified event node added: SDL guesses", "add", "/dev/input/event7", nullptr,
       nullptr, ADDED},
      {"a keyboard's node added", "add", "/dev/input/event7", "1", nullptr, std::nullopt},
      {"any event node removed", "remove", "/dev/input/event7", "1", nullptr, REMOVED},
      {"the joystick's js node: SDL reads event nodes", "add", "/dev/input/js0", "1", "1",
       std::nullopt},
      {"the input device itself has no node", "add", nullptr, "1", "1", std::nullopt},
      {"a change", "change", "/dev/input/event7", "1", "1", std::nullopt},
      {"a node elsewhere", "add", "/dev/event7", "1", "1", std::nullopt},
      {"not a number", "add", "/dev/input/eventx", "1", "1", std::nullopt},
  };
  for (const Case& c : cases) {
    // The case name labels any failure, since one loop checks every row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(udev_notice(c.action, c.devnode, c.id_input, c.joystick), c.notice);
  }
}

TEST(HotplugNotice, InotifyEventsAboutEventNodes) {
  // inotify_notice receives a name within /dev/input, not a full path, and still yields the full
  // node in its notice.
  EXPECT_EQ(inotify_notice("event7", IN_CREATE), ADDED);
  EXPECT_EQ(inotify_notice("event7", IN_ATTRIB), ADDED) << "permissions set after creation";
  EXPECT_EQ(inotify_notice("event7", IN_MOVED_TO), ADDED);
  EXPECT_EQ(inotify_notice("event7", IN_DELETE), REMOVED);
  EXPECT_EQ(inotify_notice("event7", IN_MOVED_FROM), REMOVED);
  EXPECT_EQ(inotify_notice("js0", IN_CREATE), std::nullopt);
  EXPECT_EQ(inotify_notice("by-id", IN_CREATE), std::nullopt);
  // A bare "event" with no number is no event node.
  EXPECT_EQ(inotify_notice("event", IN_CREATE), std::nullopt);
}

// One step of a run: SDL's list at a time, and whether the loop still
// passes at its gap afterwards.
struct Step {
  // The clock passed to settle.
  double now;
  // The nodes SDL lists at that time.
  Listed listed;
  // Whether anything is still pending after settling at `now`.
  bool passing;
};

// Settles `pending` through `steps`; each step also checks the plan the
// loop would make from it: every gap while pending, else nothing due.
void run(PendingHotplugs& pending, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE("at " + std::to_string(step.now));
    pending.settle(step.listed, step.now);
    EXPECT_EQ(!pending.empty(), step.passing);
    // With the gap 0.005 and the other fields left empty or false, only hotplug_pending decides
    // the plan: pending at 10.001 means a pass at 10.006, settled means nothing due.
    PassPlan plan{step.now, 0.005, {}, false, false};
    plan.hotplug_pending = !pending.empty();
    EXPECT_EQ(next_pass_at(plan), step.passing ? std::optional(step.now + 0.005) : std::nullopt);
  }
}

TEST(PendingHotplugs, NoticeKeepsTheLoopPassingUntilSdlAgreesOrThePatienceEnds) {
  // The node is kept as a std::string so it can go into a Listed set.
  const std::string node = ADDED.node;
  {
    SCOPED_TRACE("an add, SDL's copy read three passes later");
    PendingHotplugs pending;
    pending.notice(ADDED, 10.0);
    // Another node listed at 10.006 does not settle the add; only its own node does.
    run(pending, {{10.001, {}, true},
                  {10.006, {"/dev/input/event3"}, true},
                  {10.011, {}, true},
                  {10.016, {node}, false}});
  }
  {
    SCOPED_TRACE("a removal, SDL still lists the node for a while");
    PendingHotplugs pending;
    pending.notice(REMOVED, 10.0);
    // At 10.5 the node is still listed, so the removal stays pending.
    run(pending, {{10.001, {node}, true}, {10.5, {node}, true}, {10.505, {}, false}});
  }
  {
    SCOPED_TRACE("a node SDL leaves alone: patience");
    PendingHotplugs pending;
    pending.notice(ADDED, 10.0);
    // The patience ends exactly at notice time plus HOTPLUG_PATIENCE_SECONDS, not a moment after.
    run(pending, {{10.001, {}, true},
                  {10.0 + HOTPLUG_PATIENCE_SECONDS - 0.001, {}, true},
                  {10.0 + HOTPLUG_PATIENCE_SECONDS, {}, false}});
  }
  {
    SCOPED_TRACE("SDL caught up before the notice was read");
    PendingHotplugs pending;
    pending.notice(ADDED, 10.0);
    run(pending, {{10.001, {node}, false}});
  }
  {
    SCOPED_TRACE("unplug and replug of the same node: SDL must let it go first");
    PendingHotplugs pending;
    pending.notice(REMOVED, 10.0);
    pending.notice(ADDED, 10.0);
    // The node listed at 10.001 settles neither notice: the removal needs it absent before the add
    // can count.
    run(pending, {{10.001, {node}, true},  // the old device, still listed
                  {10.006, {}, true},      // gone; the new one not yet read
                  {10.011, {node}, false}});
  }
  {
    SCOPED_TRACE("a node's attributes reset as it goes, then its removal: the removal counts");
    PendingHotplugs pending;
    pending.notice(ADDED, 10.0);
    pending.notice(REMOVED, 10.0);
    // Listing the node at 10.001 does not settle the add, because the later removal is what is
    // waited for.
    run(pending, {{10.001, {node}, true}, {10.006, {}, false}});
  }
  {
    SCOPED_TRACE("a node gone before SDL ever listed it: its removal ends the add at once");
    PendingHotplugs pending;
    pending.notice(ADDED, 10.0);
    pending.notice(REMOVED, 10.001);
    // Added at 10.0 and removed at 10.001: an empty list at 10.002 settles both at once.
    run(pending, {{10.002, {}, false}});
  }
  {
    SCOPED_TRACE("two nodes: each waits for its own");
    PendingHotplugs pending;
    pending.notice(ADDED, 10.0);
    pending.notice({"/dev/input/event8", true}, 10.0);
    run(pending, {{10.001, {node}, true}, {10.006, {node, "/dev/input/event8"}, false}});
  }
  {
    SCOPED_TRACE("the same news again renews the patience");
    PendingHotplugs pending;
    pending.notice(ADDED, 10.0);
    pending.notice(ADDED, 11.5);
    // At 12.4 it still passes: the patience now runs from 11.5 and ends at 11.5 plus
    // HOTPLUG_PATIENCE_SECONDS.
    run(pending, {{12.4, {}, true}, {11.5 + HOTPLUG_PATIENCE_SECONDS, {}, false}});
  }
}

}  // namespace
}  // namespace velkor::daemon
