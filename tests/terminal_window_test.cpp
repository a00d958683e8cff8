// The terminal's desktop window on X11: which window counts as the
// terminal's, whether it is active, and the activation request a window
// manager receives. The test's own X connection plays the window manager.
#include "velkor/host/terminal_window.hpp"

#include "velkor/host/terminal_host.hpp"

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
#include <optional>
#include <thread>
#include <vector>

#include "support/private_xvfb.hpp"

namespace velkor::host {
namespace {

class Desktop {
 public:
  Desktop() { start(); }
  void start() {
    xvfb_.emplace();
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    wm_.reset(XOpenDisplay(nullptr));
    if (!wm_) throw std::runtime_error("cannot open " + xvfb_->display());
    root_ = DefaultRootWindow(wm_.get());
  }
  ~Desktop() { ::unsetenv("DISPLAY"); }
  // Ends the X server under everyone's connections.
  void stop() {
    wm_.reset();
    xvfb_.reset();
  }

  Display* wm() { return wm_.get(); }
  // A top-level window whose _NET_WM_PID is `pid`.
  ::Window window_of(pid_t pid) {
    ::Window w = XCreateSimpleWindow(wm(), root_, 0, 0, 10, 10, 0, 0, 0);
    long value = pid;
    XChangeProperty(wm(), w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    return w;
  }
  void set_root(const char* name, Atom type, const std::vector<::Window>& windows) {
    std::vector<long> values(windows.begin(), windows.end());
    XChangeProperty(wm(), root_, atom(name), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(wm(), False);
  }
  Atom atom(const char* name) { return XInternAtom(wm(), name, False); }
  ::Window root() const { return root_; }

 private:
  std::optional<test::PrivateXvfb> xvfb_;
  std::unique_ptr<Display, int (*)(Display*)> wm_{nullptr, XCloseDisplay};
  ::Window root_ = 0;
};

TEST(TerminalWindow, FollowsTheWindowOfTheClientOrItsAncestor) {
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(terminal_window::desktop_available());
  EXPECT_TRUE(terminal_window::is_active(::getpid()));  // nobody to ask

  Desktop desktop;
  EXPECT_TRUE(terminal_window::desktop_available());
  EXPECT_TRUE(terminal_window::is_active(::getpid()));  // no window manager says

  // The terminal emulator is the client's ancestor (here: the test's parent).
  const ::Window terminal = desktop.window_of(::getppid());
  const ::Window other = desktop.window_of(999999);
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

// Windows come and go on a desktop: a root property may name one that has
// just closed. Every such X error is the host's error, never the end of the
// process, and the kept connection goes on serving.
TEST(TerminalWindow, AWindowThatHasGoneIsAnErrorNotTheEnd) {
  Desktop desktop;
  const ::Window terminal = desktop.window_of(::getppid());
  const ::Window gone = desktop.window_of(::getppid());
  XDestroyWindow(desktop.wm(), gone);
  XSync(desktop.wm(), False);

  desktop.set_root("_NET_ACTIVE_WINDOW", XA_WINDOW, {gone});
  EXPECT_THROW(terminal_window::is_active(::getpid()), ApiCallError);
  EXPECT_THROW(terminal_window::clients_in_active_window({::getpid()}), ApiCallError);

  // A closed window in the client list is passed over.
  desktop.set_root("_NET_CLIENT_LIST", XA_WINDOW, {gone, terminal});
  desktop.set_root("_NET_ACTIVE_WINDOW", XA_WINDOW, {terminal});
  EXPECT_TRUE(terminal_window::is_active(::getpid()));
  XSelectInput(desktop.wm(), desktop.root(), SubstructureRedirectMask);
  XSync(desktop.wm(), False);
  EXPECT_TRUE(terminal_window::bring_to_front(::getpid()));

  // The window found is kept; once it closes, the next one is looked up.
  XDestroyWindow(desktop.wm(), terminal);
  const ::Window again = desktop.window_of(::getppid());
  desktop.set_root("_NET_CLIENT_LIST", XA_WINDOW, {again});
  EXPECT_TRUE(terminal_window::bring_to_front(::getpid()));
  XEvent event{};
  bool seen_again = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!seen_again && std::chrono::steady_clock::now() < deadline) {
    if (XPending(desktop.wm()) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    XNextEvent(desktop.wm(), &event);
    seen_again = event.type == ClientMessage && event.xclient.window == again;
  }
  EXPECT_TRUE(seen_again);

  // The X server goes away: the connection is dropped, there is no desktop
  // to ask, and a new server is used once it is there.
  desktop.stop();
  EXPECT_FALSE(terminal_window::desktop_available());
  EXPECT_TRUE(terminal_window::is_active(::getpid()));
  desktop.start();
  const ::Window fresh = desktop.window_of(::getppid());
  desktop.set_root("_NET_ACTIVE_WINDOW", XA_WINDOW, {fresh});
  EXPECT_TRUE(terminal_window::is_active(::getpid()));
}

// Two terminal windows: the clients shown in the active one.
TEST(TerminalWindow, FindsTheClientsOfTheActiveWindow) {
  Desktop desktop;
  const pid_t self = ::getpid(), parent = ::getppid();
  // Client 0 is the test (its window is the test's own), client 1 runs
  // under the test's parent (as a sibling would).
  const ::Window mine = desktop.window_of(self);
  const ::Window theirs = desktop.window_of(parent);
  EXPECT_EQ(terminal_window::clients_in_active_window({parent, self}), std::vector<size_t>{});
  desktop.set_root("_NET_ACTIVE_WINDOW", XA_WINDOW, {mine});
  EXPECT_EQ(terminal_window::clients_in_active_window({parent, self}), std::vector<size_t>{1});
  // The parent's window is an ancestor's of both: the nearest wins, ties
  // are all given.
  desktop.set_root("_NET_ACTIVE_WINDOW", XA_WINDOW, {theirs});
  EXPECT_EQ(terminal_window::clients_in_active_window({parent, self}), std::vector<size_t>{0});
  EXPECT_EQ(terminal_window::clients_in_active_window({self, self}), (std::vector<size_t>{0, 1}));
}

}  // namespace
}  // namespace velkor::host
