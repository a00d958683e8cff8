// A desktop notification service on the session bus for tests: it owns
// org.freedesktop.Notifications, answers as a notification server does and
// keeps every notification it was sent.
//
// Thread: it serves the bus on a thread of its own; its methods are safe
// from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velkor::test {

struct Notification {
  std::string app_name;
  std::string summary;
  std::string body;
};

class NotificationService {
 public:
  // Throws std::runtime_error when the bus or the name cannot be had.
  NotificationService();
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // The notifications received so far, in order.
  std::vector<Notification> received() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velkor::test
