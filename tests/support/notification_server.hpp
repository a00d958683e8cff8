// A desktop notification service on the session bus, as a notification
// daemon runs one: it owns org.freedesktop.Notifications and records every
// notification it is asked to show.
//
// Thread: the service serves the bus on a thread of its own; its methods are
// safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "support/recording_service.hpp"

namespace velkor::test {

struct Notification {
  std::string app_name;
  std::string summary;
  std::string body;
};

class NotificationServer : public RecordingService<Notification> {
 public:
  // Throws std::runtime_error when the bus or the name cannot be had.
  NotificationServer();

  // The notifications shown so far, in order.
  std::vector<Notification> shown() const { return recorded(); }
};

}  // namespace velkor::test
