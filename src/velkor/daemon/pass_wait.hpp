// The wait between two passes of a daemon loop. A loop sleeps until
// something can happen: one of its watched descriptors turns readable (a
// controller's input, a hot-plug), or the next due time of work under way
// comes; and it never starts a pass sooner than its shortest gap after the
// end of the previous one, so a stream of events costs no more than a pass
// per gap while an isolated event after a quiet spell is handled at once.
//
// `next_pass_at` decides when the next pass is due from the loop's state;
// `PassWait` does the waiting on the io_context: one steady_timer for the
// due time, whose wait the descriptors' readiness cuts short.
//
// Thread and loop: the io_context thread of the executor it was built with;
// nothing is locked.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velkor::daemon {

// How often a loop looks for a hot-plug when nothing tells it of one and no
// controller is connected.
inline constexpr double HOTPLUG_POLL_SECONDS = 0.25;

// What decides when the next pass is due; times are monotonic seconds.
struct PassPlan {
  double last_pass_end = 0.0;
  // The shortest time from the end of a pass to the start of the next.
  double gap = 0.0;
  // When work under way is next due (stick repeats, scrolling, ...); none
  // when nothing is under way.
  std::optional<double> due;
  // A connected controller has no device node to wait on: the loop then
  // passes every gap, as long as it stays connected.
  bool without_node = false;
  // No controller is connected and nothing reports hot-plugs: the loop then
  // looks for one every HOTPLUG_POLL_SECONDS.
  bool poll_hotplug = false;
  // A hot-plug notice that SDL has not caught up with (PendingHotplugs): the
  // loop passes every gap until it has.
  bool hotplug_pending = false;
};

// The time at which the next pass starts unless a watched descriptor turns
// readable first (then it starts at once, but not before the gap is over);
// none when only a descriptor can start it.
std::optional<double> next_pass_at(const PassPlan& plan);

class PassWait {
 public:
  explicit PassWait(const asio::any_io_executor& executor);
  ~PassWait();
  PassWait(const PassWait&) = delete;
  PassWait& operator=(const PassWait&) = delete;

  // Watches `fd` (not owned; it must stay open until `unwatch`) for
  // readability. `drain` runs on the loop before the pass that the
  // readiness starts: it reads whatever is pending and returns false when
  // the descriptor failed for good, which ends its watch. False when the
  // descriptor cannot be waited on (the loop then cannot count on it).
  bool watch(int fd, std::function<bool()> drain);
  void unwatch(int fd);
  bool watches(int fd) const { return sources_.contains(fd); }

  // Waits until `wake_at` (monotonic seconds; none: no time) or until a
  // watched descriptor is readable, whichever comes first, and in any case
  // until `not_before`. Drains the readable descriptors before it returns.
  asio::awaitable<void> until(std::optional<double> wake_at, double not_before);

 private:
  struct Source;
  void arm(int fd);
  void drain_ready();

  asio::steady_timer timer_;
  std::map<int, std::unique_ptr<Source>> sources_;
  // Whether `until` waits for its wake time, which readiness cuts short.
  bool waiting_ = false;
  // Whether a watched descriptor turned readable since the last drain.
  bool ready_ = false;
  unsigned serial_ = 0;
  // Lets completions that outlive the PassWait find out.
  std::shared_ptr<bool> alive_;
};

}  // namespace velkor::daemon
