/*
 * Stands in for the StatusNotifierWatcher on the session bus, recording each item that registers,
 * and reads or clicks an item's menu through blocking calls to that item. read_menu and
 * click_menu_entry first get the menu's object path from the item's Menu property, then call
 * com.canonical.dbusmenu there. describe turns the read entries into one line for failure
 * messages, and describe_menu gives the error text in place of throwing.
 */
#include "support/status_notifier_watcher.hpp"

#include <gio/gio.h>

#include <stdexcept>

#include "support/bus_service.hpp"

namespace velkor::test {
namespace {

constexpr const char* WATCHER_XML = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer data) {
  auto* items = static_cast<Records<StatusItem>*>(data);
  // Only item registration is recorded; RegisterStatusNotifierHost just gets the empty reply.
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names either its object path (its bus name is the sender)
    // or its bus name (the path is the standard one).
    if (service[0] == '/') {
      // E.g. sender ":1.42" registering "/StatusNotifierItem" is kept as bus name ":1.42" with
      // that path, while "org.example.Item" gets the standard path.
      items->add({sender, service});
    } else {
      items->add({service, "/StatusNotifierItem"});
    }
  }
  // Neither method has out arguments, so a null value answers every call.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError**, gpointer data) {
  auto* items = static_cast<Records<StatusItem>*>(data);
  // Fixed answers; any other property name falls through to the list of registered items.
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const StatusItem& item : items->all()) {
    // Each item is listed as bus name and path joined, e.g. ":1.42/StatusNotifierItem".
    g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
  }
  return g_variant_builder_end(&builder);
}

const GDBusInterfaceVTable VTABLE = {on_method, on_get_property, nullptr, {}};

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher()
    : RecordingService(WATCHER_XML, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                       VTABLE) {}

namespace {

// A synchronous call on the session bus; nullptr on failure.
GVariant* call(const StatusItem& item, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type,
               std::string* failure = nullptr) {
  GDBusConnection* bus = session_bus();
  GError* error = nullptr;
  // Blocks up to 5000 ms; the call consumes a floating `parameters`, and a reply not of
  // `reply_type` counts as failure.
  GVariant* reply = g_dbus_connection_call_sync(bus, item.bus_name.c_str(), path.c_str(), interface,
                                                method, parameters, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    // The message is copied out only when asked for; the error is freed either way.
    if (failure != nullptr && error != nullptr) *failure = error->message;
    if (error != nullptr) g_error_free(error);
  }
  return reply;
}

}  // namespace

std::optional<std::string> item_property(const StatusItem& item, const std::string& name) {
  GVariant* reply = call(item, item.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
  // A failed Get, for an unknown property or an item that is gone, gives nullopt.
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> text;
  // Only string and object-path values are read; any other type gives nullopt although the call
  // succeeded.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::vector<PanelMenuEntry> read_menu(const StatusItem& item) {
  const std::optional<std::string> menu_path = item_property(item, "Menu");
  if (!menu_path) throw std::runtime_error("the item has no Menu property");
  std::string failure;
  // GetLayout from id 0 with depth -1 and no property filter; the reply is the revision then (id,
  // properties, children).
  GVariant* reply = call(item, *menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                         "(u(ia{sv}av))", &failure);
  if (reply == nullptr) throw std::runtime_error("GetLayout failed: " + failure);
  // Child 1 is the root item and its child 2 its children, each boxed in a variant; only these
  // top-level entries are read.
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<PanelMenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    PanelMenuEntry entry;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &entry.id);
    properties = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(properties, "type", "&s", &text)) {
      entry.separator = g_strcmp0(text, "separator") == 0;
    }
    // A missing key leaves the field as PanelMenuEntry initializes it.
    gboolean flag = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    entries.push_back(entry);
    // Each value taken from get_child_value or get_variant is a new reference, released here.
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

void click_menu_entry(const StatusItem& item, int id, bool ends_app) {
  const std::optional<std::string> menu_path = item_property(item, "Menu");
  if (!menu_path) throw std::runtime_error("the item has no Menu property");
  std::string failure;
  GVariant* reply =
      call(item, *menu_path, "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()", &failure);
  if (reply == nullptr) {
    // A click that quits the app may end it before it replies, so NoReply counts as success only
    // when `ends_app` is set.
    if (ends_app && failure.find("NoReply") != std::string::npos) return;
    throw std::runtime_error("Event failed: " + failure);
  }
  g_variant_unref(reply);
}

// Strips mnemonic underscores: a lone '_' is dropped and "__" gives one '_', so "_File__Menu"
// shows as "File_Menu".
std::string shown_label(const std::string& label) {
  std::string shown;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_') {
      shown.push_back(label[i]);
    } else if (i + 1 < label.size() && label[i + 1] == '_') {
      shown.push_back('_');
      ++i;
    }
  }
  return shown;
}

std::string describe(const std::vector<PanelMenuEntry>& entries) {
  std::string text;
  for (const PanelMenuEntry& entry : entries) {
    // Hidden entries are left out, e.g. "Open | --- | Quit (disabled)".
    if (!entry.visible) continue;
    if (!text.empty()) text += " | ";
    if (entry.separator) {
      text += "---";
    } else {
      text += shown_label(entry.label) + (entry.enabled ? "" : " (disabled)");
    }
  }
  return text;
}

std::string describe_menu(const StatusItem& item) {
  // A menu that cannot be read is described by its error message.
  try {
    return describe(read_menu(item));
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace velkor::test
