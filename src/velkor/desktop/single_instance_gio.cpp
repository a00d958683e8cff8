// The single-instance name on GDBus: the object is registered before the
// name is requested, so that a call that comes right after finds it.
#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "velkor/desktop/app_log.hpp"
#include "velkor/desktop/single_instance.hpp"

namespace velkor::desktop {
namespace {

constexpr const char* INTERFACE_XML = R"(
<node>
  <interface name="fr.brisel.Brisel">
    <method name="Show"/>
    <method name="Quit"/>
  </interface>
</node>)";

// The bus tells who sent a call; only this user's own programs may drive
// the app.
bool sender_is_this_user(GDBusConnection* bus, const gchar* sender) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  return uid == ::getuid();
}

}  // namespace

struct SingleInstance::State {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object = 0;
  std::function<void()> show;
  std::function<void()> quit;

  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!sender_is_this_user(bus, sender)) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.AccessDenied", "not the same user");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::function<void()> action = g_strcmp0(method, "Quit") == 0 ? state->quit : state->show;
    if (!action) return;
    // After the reply has gone: quitting holds the loop while the daemon
    // stops, and no exception may cross GLib's C frames.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* work = static_cast<std::function<void()>*>(data);
          try {
            (*work)();
          } catch (const std::exception& error) {
            log_line(std::string("erreur : ") + error.what());
          } catch (...) {
          }
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(action)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

SingleInstance::SingleInstance() : state_(std::make_unique<State>()) {
  state_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (state_->bus == nullptr) return;
  state_->node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
  static const GDBusInterfaceVTable vtable = {&State::on_method, nullptr, nullptr, {}};
  state_->object = g_dbus_connection_register_object(
      state_->bus, std::string(APP_OBJECT_PATH).c_str(), state_->node->interfaces[0], &vtable,
      state_.get(), nullptr, nullptr);
  // DO_NOT_QUEUE: the name is had now or never.
  GVariant* reply = g_dbus_connection_call_sync(
      state_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", std::string(APP_BUS_NAME).c_str(), 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) {
    role_ = Role::kNoBus;
    return;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // 1: primary owner; 4: already the owner.
  role_ = result == 1 || result == 4 ? Role::kFirst : Role::kSecond;
}

SingleInstance::~SingleInstance() {
  if (state_->bus == nullptr) return;
  // The shared connection also carries the menu's replies: the one to the
  // click on the quit entry must leave before the process ends.
  g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
  if (state_->object != 0) g_dbus_connection_unregister_object(state_->bus, state_->object);
  if (state_->node != nullptr) g_dbus_node_info_unref(state_->node);
  g_object_unref(state_->bus);
}

void SingleInstance::serve(std::function<void()> show, std::function<void()> quit) {
  state_->show = std::move(show);
  state_->quit = std::move(quit);
}

bool SingleInstance::show_other() {
  if (state_->bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      state_->bus, std::string(APP_BUS_NAME).c_str(), std::string(APP_OBJECT_PATH).c_str(),
      std::string(APP_INTERFACE).c_str(), "Show", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace velkor::desktop
