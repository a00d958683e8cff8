// The active window heard on X11: PropertyNotify events of the root window
// for _NET_ACTIVE_WINDOW, read on a connection of the watch's own whenever
// its socket has something to read.
#include <X11/Xlib.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <cstdlib>
#include <memory>

#include "velkor/host/active_window_watch.hpp"
#include "velkor/host/x11_display.hpp"

namespace velkor::host {
namespace {

class X11ActiveWindowWatch final : public ActiveWindowWatch {
 public:
  X11ActiveWindowWatch(const asio::any_io_executor& executor, Display* display,
                       std::function<void()> changed)
      : display_(display),
        socket_(executor, ::dup(ConnectionNumber(display))),
        changed_(std::move(changed)) {
    active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    XSetIOErrorExitHandler(display_, on_io_exit, &io_error_);
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    XFlush(display_);
    wait();
  }
  // The wait in progress ends with an error and touches nothing. After an
  // I/O error Xlib may hold the connection locked: it is left as it is.
  ~X11ActiveWindowWatch() override {
    asio::error_code ignored;
    socket_.close(ignored);
    if (!io_error_) XCloseDisplay(display_);
  }

 private:
  // Instead of exit(): the connection is marked broken; the watch then ends.
  static void on_io_exit(Display*, void* io_error) { *static_cast<bool*>(io_error) = true; }

  void wait() {
    socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [this](const asio::error_code& error) {
                         if (!error) read();
                       });
  }

  void read() {
    bool active_changed = false;
    // A server gone ends the watch before Xlib meets the error. XPending
    // reads what the socket holds; an I/O error marks the connection broken
    // on the way.
    if (x11::hung_up(display_)) return;
    while (!io_error_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == PropertyNotify && event.xproperty.atom == active_) active_changed = true;
    }
    if (io_error_) return;
    wait();
    // Last: `changed` may end the watch.
    if (active_changed) changed_();
  }

  Display* display_;
  asio::posix::stream_descriptor socket_;
  std::function<void()> changed_;
  bool io_error_ = false;
  Atom active_ = 0;
};

}  // namespace

std::unique_ptr<ActiveWindowWatch> watch_active_window(const asio::any_io_executor& executor,
                                                       std::function<void()> changed) {
  // The kept connection installs the handlers that keep an X error from
  // ending the process, and tells whether a display is there at all.
  if (x11::display() == nullptr) return nullptr;
  Display* own = XOpenDisplay(std::getenv("DISPLAY"));
  if (own == nullptr) return nullptr;
  return std::make_unique<X11ActiveWindowWatch>(executor, own, std::move(changed));
}

}  // namespace velkor::host
