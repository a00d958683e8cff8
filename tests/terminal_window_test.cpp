// The terminal's desktop window on X11: which window counts as the
// terminal's, whether it is active, and the activation request a window
// manager receives. The test's own X connection plays the window manager.
#include "velkor/terminal_window.hpp"

// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "support/private_xvfb.hpp"

namespace velkor::host {
namespace {

class Desktop {
 public:
  Desktop() {
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    wm_.reset(XOpenDisplay(nullptr));
    if (!wm_) throw std::runtime_error("cannot open " + xvfb_.display());
    root_ = DefaultRootWindow(wm_.get());
  }
  ~Desktop() { ::unsetenv("DISPLAY"); }

  Display* wm() { return wm_.get(); }
  // A top-level window whose _NET_WM_PID is `pid`.
  Window window_of(pid_t pid) {
    Window w = XCreateSimpleWindow(wm(), root_, 0, 0, 10, 10, 0, 0, 0);
    long value = pid;
    XChangeProperty(wm(), w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    return w;
  }
  void set_root(const char* name, Atom type, const std::vector<Window>& windows) {
    std::vector<long> values(windows.begin(), windows.end());
    XChangeProperty(wm(), root_, atom(name), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(wm(), False);
  }
  Atom atom(const char* name) { return XInternAtom(wm(), name, False); }
  Window root() const { return root_; }

 private:
  test::PrivateXvfb xvfb_;
  std::unique_ptr<Display, int (*)(Display*)> wm_{nullptr, XCloseDisplay};
  Window root_ = 0;
};

TEST(TerminalWindow, FollowsTheWindowOfTheClientOrItsAncestor) {
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(terminal_window::desktop_available());
  EXPECT_TRUE(terminal_window::is_active(::getpid()));  // nobody to ask

  Desktop desktop;
  EXPECT_TRUE(terminal_window::desktop_available());
  EXPECT_TRUE(terminal_window::is_active(::getpid()));  // no window manager says

  // The terminal emulator is the client's ancestor (here: the test's parent).
  const Window terminal = desktop.window_of(::getppid());
  const Window other = desktop.window_of(999999);
  desktop.set_root("_NET_CLIENT_LIST", XA_WINDOW, {other, terminal});
  desktop.set_root("_NET_ACTIVE_WINDOW", XA_WINDOW, {other});
  EXPECT_FALSE(terminal_window::is_active(::getpid()));
  desktop.set_root("_NET_ACTIVE_WINDOW", XA_WINDOW, {terminal});
  EXPECT_TRUE(terminal_window::is_active(::getpid()));

  // Activation is a request to the window manager, as from a pager.
  XSelectInput(desktop.wm(), desktop.root(), SubstructureRedirectMask);
  XSync(desktop.wm(), False);
  ASSERT_TRUE(terminal_window::bring_to_front(::getpid()));
  XEvent event{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (XPending(desktop.wm()) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(XPending(desktop.wm()), 0);
  XNextEvent(desktop.wm(), &event);
  EXPECT_EQ(event.type, ClientMessage);
  EXPECT_EQ(event.xclient.message_type, desktop.atom("_NET_ACTIVE_WINDOW"));
  EXPECT_EQ(event.xclient.window, terminal);
  EXPECT_EQ(event.xclient.data.l[0], 2);

  EXPECT_FALSE(terminal_window::bring_to_front(1));  // init shows no window
}

}  // namespace
}  // namespace velkor::host
