// FakeDesktop: Xvfb and an X connection that plays the window manager.
#include "support/fake_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <stdexcept>

#include "support/eventually.hpp"
#include "support/private_xvfb.hpp"

namespace velkor::test {

// Holds the private X server, the connection that plays the window manager, and every window made
// so far; `xvfb` is declared first, so it starts before `wm` connects and is torn down after it.
struct FakeDesktop::Impl {
  PrivateXvfb xvfb;
  Display* wm = nullptr;
  std::vector<long> clients;

  void set_root(const char* name, const std::vector<long>& values) {
    // Format 32 takes an array of longs in Xlib, hence `long` values; the whole property is
    // replaced with `values`.
    XChangeProperty(wm, DefaultRootWindow(wm), XInternAtom(wm, name, False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    // Waits until the server has applied the change, so a process reading the property right after
    // sees it.
    XSync(wm, False);
  }
};

FakeDesktop::FakeDesktop() : impl_(std::make_unique<Impl>()) {
  ::setenv("DISPLAY", impl_->xvfb.display().c_str(), 1);
  // DISPLAY is set first so that children the test starts reach this same server.
  impl_->wm = XOpenDisplay(impl_->xvfb.display().c_str());
  if (impl_->wm == nullptr) throw std::runtime_error("cannot open " + impl_->xvfb.display());
}

FakeDesktop::~FakeDesktop() {
  ::unsetenv("DISPLAY");
  XCloseDisplay(impl_->wm);
}

const std::string& FakeDesktop::display() const { return impl_->xvfb.display(); }

unsigned long FakeDesktop::window_of(pid_t pid) {
  Display* d = impl_->wm;
  // A 10×10 window, never mapped; only its properties matter to readers.
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  long value = pid;
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
  impl_->clients.push_back(static_cast<long>(w));
  // The list grows with each call and is rewritten whole, e.g. after two calls it holds both
  // windows in creation order.
  impl_->set_root("_NET_CLIENT_LIST", impl_->clients);
  return w;
}

void FakeDesktop::activate(unsigned long window) {
  impl_->set_root("_NET_ACTIVE_WINDOW", {static_cast<long>(window)});
}

void FakeDesktop::hear_activation_requests() {
  // EWMH activation requests are client messages sent to the root with this mask, so selecting it
  // routes them here.
  XSelectInput(impl_->wm, DefaultRootWindow(impl_->wm), SubstructureRedirectMask);
  XSync(impl_->wm, False);
}

unsigned long FakeDesktop::next_activation_request() {
  Display* d = impl_->wm;
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  unsigned long window = 0;
  eventually([&] {
    // Drains every queued event each poll, dropping the ones that are not activation requests.
    while (XPending(d) > 0) {
      XEvent event{};
      XNextEvent(d, &event);
      if (event.type == ClientMessage && event.xclient.message_type == active) {
        // In such a request the window field names the window to activate.
        window = event.xclient.window;
        return true;
      }
    }
    return false;
  });
  return window;
}

}  // namespace velkor::test
