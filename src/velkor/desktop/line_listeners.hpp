// The list of listeners to the daemon's output lines: the supervisor feeds
// it, the guide and any other part of the app subscribe to it.
//
// Thread: `Listeners` is safe from any thread; adding and removing belong to
// the main thread by convention of its users.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor::desktop {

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

}  // namespace velkor::desktop
