/*
 * Serves one D-Bus object and well-known name from a thread of its own. The constructor starts
 * Loop::serve on a new thread and blocks on a promise until serve reports that the name is owned,
 * or reports an error. serve pushes the Loop's private main context as the thread default, so that
 * name-ownership callbacks and the vtable's method calls are dispatched on that thread; it then
 * runs the loop until it is quit. set_ready fulfils the promise only once, under a mutex, so any
 * outcome after the first is dropped. Cleanup in serve runs after the loop returns, in reverse
 * order of acquisition.
 */
#include "support/bus_service.hpp"

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace velkor::test {
namespace {

// Builds the exception text from `what` and the GError's message, and frees the error, which the
// caller hands over. A null error gives "unknown error".
std::runtime_error gerror(const std::string& what, GError* error) {
  std::string message = what + ": " + (error != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return std::runtime_error(message);
}

}  // namespace

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) throw gerror("no session bus", error);
  return bus;
}

// Asks the bus daemon for the owner's process ID, with a 5000 ms timeout. No bus, no owner or a
// failed call all give 0 rather than an exception; errors are passed as nullptr, so there is
// nothing to free.
pid_t bus_owner_pid(const std::string& bus_name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 0;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

struct BusService::Loop {
  const char* xml;
  const char* path;
  const char* name;
  const GDBusInterfaceVTable& vtable;
  gpointer data;
  // The context and loop are created with the Loop and freed in its destructor, which runs only
  // after BusService has joined the serving thread.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::mutex mutex;
  std::promise<std::string> ready;  // empty text once the name is owned, else the error
  bool ready_set = false;
  std::thread thread;

  ~Loop() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void set_ready(const std::string& outcome) {
    std::lock_guard lock(mutex);
    // Only the first outcome reaches the promise, because a second set_value would throw. A name
    // lost after it was owned finds nobody waiting.
    if (ready_set) return;
    ready_set = true;
    ready.set_value(outcome);
  }

  void serve() {
    // Pushing the context first makes the ownership callbacks and this object's method calls run
    // on this thread's loop rather than on the global default context.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object = 0;
    guint owned = 0;
    try {
      bus = session_bus();
      GError* error = nullptr;
      node = g_dbus_node_info_new_for_xml(xml, &error);
      if (node == nullptr) throw gerror(std::string("bad interface for ") + name, error);
      // Only the first interface that the XML describes is registered.
      object = g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, data,
                                                 nullptr, &error);
      if (object == 0) throw gerror(std::string("cannot serve ") + path, error);
      owned = g_bus_own_name_on_connection(
          bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<Loop*>(self)->set_ready("");
          },
          [](GDBusConnection*, const gchar* lost, gpointer self) {
            static_cast<Loop*>(self)->set_ready(std::string("cannot own ") + lost);
          },
          this, nullptr);
      // Blocks until g_main_loop_quit is called, either by the constructor after a lost name or by
      // the destructor.
      g_main_loop_run(loop);
    } catch (const std::exception& error) {
      // Any failure before the loop runs is reported through the promise, so the waiting
      // constructor wakes up and throws it.
      set_ready(error.what());
    }
    // Each release is guarded by its own zero or null check, so a setup that failed partway
    // releases only what it acquired.
    if (owned != 0) g_bus_unown_name(owned);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
  }
};

BusService::BusService(const char* xml, const char* path, const char* name,
                       const GDBusInterfaceVTable& vtable, gpointer data)
    : loop_(new Loop{xml, path, name, vtable, data}) {
  std::future<std::string> ready = loop_->ready.get_future();
  // The lambda captures the raw Loop pointer; the unique_ptr keeps the Loop alive until the thread
  // has been joined.
  loop_->thread = std::thread([loop = loop_.get()] { loop->serve(); });
  // Blocks until serve reports either ownership (an empty text) or an error message.
  const std::string outcome = ready.get();
  if (!outcome.empty()) {
    // The name was lost while the loop runs, or serving never started.
    g_main_loop_quit(loop_->loop);
    loop_->thread.join();
    throw std::runtime_error(outcome);
  }
}

BusService::~BusService() {
  // Quitting makes serve return from g_main_loop_run and release the name, object, node and bus on
  // its own thread before join returns.
  g_main_loop_quit(loop_->loop);
  loop_->thread.join();
}

}  // namespace velkor::test
