// One object served on the session bus under a well-known name, from a
// thread of its own with a GLib main context of its own, so that a test may
// block on calls to it (a notification server, a status notifier watcher).
// Also the session bus itself and who owns a name on it.
//
// Thread: construct and destroy on one thread; the vtable's functions run on
// the service's thread, with the `data` given.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace velkor::test {

class BusService {
 public:
  // Serves at `path` the one interface that `xml` (introspection data)
  // describes, and owns `name`. Returns once the name is owned; throws
  // std::runtime_error when the bus, the interface or the name cannot be had.
  BusService(const char* xml, const char* path, const char* name,
             const GDBusInterfaceVTable& vtable, gpointer data);
  // Releases the name and the object, then ends the thread.
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  struct Loop;

 private:
  std::unique_ptr<Loop> loop_;
};

// The session bus connection (a new reference). Throws std::runtime_error
// when there is none.
GDBusConnection* session_bus();

// The process that owns `bus_name` on the session bus; 0 when there is no
// bus or no owner.
pid_t bus_owner_pid(const std::string& bus_name);

}  // namespace velkor::test
