// The tray watch on GIO: a watch on the watcher's bus name.
#include <gio/gio.h>

#include "velkor/menubar/tray_watch.hpp"

namespace velkor::menubar {

struct TrayWatch::State {
  std::function<void()> on_missing;
  guint watch = 0;
};

TrayWatch::TrayWatch(std::function<void()> on_missing) : state_(std::make_unique<State>()) {
  state_->on_missing = std::move(on_missing);
  state_->watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* state = static_cast<State*>(data);
        // No exception may cross GLib's C frames.
        try {
          if (state->on_missing) state->on_missing();
        } catch (...) {
        }
      },
      state_.get(), nullptr);
}

TrayWatch::~TrayWatch() { g_bus_unwatch_name(state_->watch); }

}  // namespace velkor::menubar
