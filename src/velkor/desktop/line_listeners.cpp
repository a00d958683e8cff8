// The list of daemon line listeners.
#include "velkor/desktop/line_listeners.hpp"

namespace velkor::desktop {

Listeners::Id Listeners::add(LineListener listener) {
  std::lock_guard lock(mutex_);
  const Id id = next_id_++;
  list_.emplace_back(id, std::move(listener));
  return id;
}

void Listeners::remove(Id id) {
  std::lock_guard lock(mutex_);
  std::erase_if(list_, [id](const auto& entry) { return entry.first == id; });
}

size_t Listeners::size() const {
  std::lock_guard lock(mutex_);
  return list_.size();
}

void Listeners::call(const std::optional<std::string>& line) const {
  std::vector<std::pair<Id, LineListener>> copy;
  {
    std::lock_guard lock(mutex_);
    copy = list_;
  }
  for (const auto& [id, listener] : copy) {
    // A failing listener must not stop the reader from draining the pipe.
    try {
      listener(line);
    } catch (...) {
    }
  }
}

}  // namespace velkor::desktop
