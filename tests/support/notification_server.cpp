/*
 * Serves the Notifications interface described by the XML through RecordingService, which owns the
 * bus name and passes the shared Records list to each handler call. Notify records the app name,
 * summary and body, and answers with the new record count as the notification's id.
 * GetCapabilities and GetServerInformation give fixed answers, and any other method gets an empty
 * reply.
 */
#include "support/notification_server.hpp"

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

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* shown = static_cast<Records<Notification>*>(data);
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar* app = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // Notify's arguments by position are app name (0), replaces id, icon, summary (3), body (4),
    // actions, hints and timeout; only 0, 3 and 4 are kept, borrowed by "&s" and copied on add.
    g_variant_get_child(parameters, 0, "&s", &app);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    // The id is the count after adding, so the first notification gets 1 and the second 2.
    const auto id = static_cast<guint32>(shown->add({app, summary, body}));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "test", "brisel", "1", "1.2"));
  } else {
    // CloseNotification lands here; nothing is removed from the records.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable VTABLE = {on_method, nullptr, nullptr, {}};

}  // namespace

NotificationServer::NotificationServer()
    : RecordingService(NOTIFICATIONS_XML, "/org/freedesktop/Notifications",
                       "org.freedesktop.Notifications", VTABLE) {}

}  // namespace velkor::test
