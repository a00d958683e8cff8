#include "support/notification_server.hpp"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velkor::test {
namespace {

constexpr const char* NOTIFICATIONS_XML = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

struct NotificationServer::State {
  mutable std::mutex mutex;
  std::vector<Notification> shown;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::promise<std::string> ready;
  bool ready_set = false;
  std::thread thread;

  void set_ready(const std::string& outcome) {
    std::lock_guard lock(mutex);
    if (ready_set) return;
    ready_set = true;
    ready.set_value(outcome);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (g_strcmp0(method, "Notify") == 0) {
      const gchar* app = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      guint32 id = 0;
      {
        std::lock_guard lock(state->mutex);
        state->shown.push_back({app, summary, body});
        id = static_cast<guint32>(state->shown.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* capabilities[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test", "brisel", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void serve() {
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(NOTIFICATIONS_XML, nullptr);
    guint object = 0;
    guint name = 0;
    if (bus == nullptr) {
      set_ready("no session bus");
    } else {
      static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
      object =
          g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
      name = g_bus_own_name_on_connection(
          bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<State*>(data)->set_ready("");
          },
          [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<State*>(data)->set_ready("cannot own org.freedesktop.Notifications");
          },
          this, nullptr);
      g_main_loop_run(loop);
    }
    if (name != 0) g_bus_unown_name(name);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
  }
};

NotificationServer::NotificationServer() : state_(std::make_shared<State>()) {
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  std::future<std::string> ready = state_->ready.get_future();
  state_->thread = std::thread([state = state_.get()] { state->serve(); });
  const std::string outcome = ready.get();
  if (!outcome.empty()) {
    g_main_loop_quit(state_->loop);
    state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    throw std::runtime_error(outcome);
  }
}

NotificationServer::~NotificationServer() {
  g_main_loop_quit(state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

std::vector<Notification> NotificationServer::shown() const {
  std::lock_guard lock(state_->mutex);
  return state_->shown;
}

}  // namespace velkor::test
