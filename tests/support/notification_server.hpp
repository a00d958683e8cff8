// A desktop notification service on the session bus, as a notification
// daemon runs one: it owns org.freedesktop.Notifications and records every
// notification it is asked to show.
//
// Thread: the service serves the bus on a thread of its own; its methods are
// safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velkor::test {

class BusService;

struct Notification {
  std::string app_name;
  std::string summary;
  std::string body;
};

class NotificationServer {
 public:
  // Throws std::runtime_error when the bus or the name cannot be had.
  NotificationServer();
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // The notifications shown so far, in order.
  std::vector<Notification> shown() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<BusService> service_;  // goes first: it calls into the state
};

}  // namespace velkor::test
