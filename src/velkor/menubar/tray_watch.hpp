// Whether the desktop shows status items: a panel that hosts them owns
// `org.kde.StatusNotifierWatcher` on the session bus. Without one the status
// item, and so the whole app, is invisible, and the user must be told.
//
// Thread: main thread; the callback runs on the main thread's event loop.
#pragma once

#include <functional>
#include <memory>

namespace velkor::menubar {

class TrayWatch {
 public:
  // Calls `on_missing` once the event loop runs when no watcher is on the
  // session bus (or there is no session bus), and again each time a watcher
  // goes away. A watcher that comes needs no call: the status item
  // registers with it by itself.
  explicit TrayWatch(std::function<void()> on_missing);
  ~TrayWatch();
  TrayWatch(const TrayWatch&) = delete;
  TrayWatch& operator=(const TrayWatch&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace velkor::menubar
