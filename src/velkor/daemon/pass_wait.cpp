// PassWait: readiness of descriptors through asio's reactor, cutting short
// the wait of one steady_timer.
#include "velkor/daemon/pass_wait.hpp"

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <system_error>

#include "velkor/daemon/monotonic.hpp"

namespace velkor::daemon {
namespace {

using Clock = std::chrono::steady_clock;

// A due time in monotonic seconds as a timer's expiry, a microsecond late
// so that the pass it starts finds the work due despite rounding.
Clock::time_point expiry(double seconds) {
  return Clock::time_point(
             std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds))) +
         std::chrono::microseconds(1);
}

}  // namespace

std::optional<double> next_pass_at(const PassPlan& plan) {
  const double earliest = plan.last_pass_end + plan.gap;
  if (plan.without_node || plan.hotplug_pending) return earliest;
  std::optional<double> at;
  if (plan.due) at = std::max(*plan.due, earliest);
  if (plan.poll_hotplug) {
    const double poll = std::max(plan.last_pass_end + HOTPLUG_POLL_SECONDS, earliest);
    at = at ? std::min(*at, poll) : poll;
  }
  return at;
}

struct PassWait::Source {
  Source(const asio::any_io_executor& executor, int fd, std::function<bool()> drain,
         unsigned serial)
      : descriptor(executor, fd), drain(std::move(drain)), serial(serial) {}
  // The descriptor belongs to the caller: let go of it without closing it
  // (its pending wait ends with operation_aborted).
  ~Source() { descriptor.release(); }

  asio::posix::stream_descriptor descriptor;
  std::function<bool()> drain;
  // Tells a completion meant for an earlier watch of the same number apart.
  unsigned serial;
  bool armed = false;
  bool ready = false;
};

PassWait::PassWait(const asio::any_io_executor& executor)
    : timer_(executor), alive_(std::make_shared<bool>(true)) {}

PassWait::~PassWait() = default;

bool PassWait::watch(int fd, std::function<bool()> drain) {
  try {
    sources_[fd] = std::make_unique<Source>(timer_.get_executor(), fd, std::move(drain), ++serial_);
  } catch (const std::system_error&) {
    sources_.erase(fd);
    return false;
  }
  arm(fd);
  return true;
}

void PassWait::unwatch(int fd) { sources_.erase(fd); }

void PassWait::arm(int fd) {
  Source& source = *sources_.at(fd);
  if (source.armed) return;
  source.armed = true;
  std::weak_ptr<bool> alive = alive_;
  source.descriptor.async_wait(
      asio::posix::stream_descriptor::wait_read,
      [this, alive, fd, serial = source.serial](const asio::error_code& ec) {
        if (ec == asio::error::operation_aborted || alive.expired()) return;
        auto it = sources_.find(fd);
        if (it == sources_.end() || it->second->serial != serial) return;
        // An error counts as readiness too: the drain finds out what it is.
        it->second->armed = false;
        it->second->ready = true;
        ready_ = true;
        if (waiting_) timer_.cancel();
      });
}

void PassWait::drain_ready() {
  ready_ = false;
  for (auto it = sources_.begin(); it != sources_.end();) {
    Source& source = *it->second;
    if (source.ready) {
      source.ready = false;
      if (!source.drain()) {
        it = sources_.erase(it);
        continue;
      }
    }
    ++it;
  }
  for (auto& [fd, source] : sources_) arm(fd);
}

asio::awaitable<void> PassWait::until(std::optional<double> wake_at, double not_before) {
  asio::error_code ec;
  if (!ready_ && (!wake_at || *wake_at > monotonic_seconds())) {
    timer_.expires_at(wake_at ? expiry(*wake_at) : Clock::time_point::max());
    waiting_ = true;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    waiting_ = false;
  }
  if (monotonic_seconds() < not_before) {
    timer_.expires_at(expiry(not_before));
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  drain_ready();
}

}  // namespace velkor::daemon
