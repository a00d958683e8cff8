// The terminal's desktop window on X11, through the EWMH root properties
// _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST and each window's _NET_WM_PID.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velkor/terminal_window.hpp"

namespace velkor::host::terminal_window {
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// A connection for one call: Xlib ends the process on a connection that
// broke (an X server that restarted), so none is kept between calls.
using Connection = std::unique_ptr<Display, DisplayCloser>;
Connection open_display() {
  const char* name = std::getenv("DISPLAY");
  return Connection(name != nullptr && *name != '\0' ? XOpenDisplay(nullptr) : nullptr);
}

// The values of a 32-bit property of `window` (XIDs or cardinals).
std::vector<unsigned long> property(Display* d, Window window, const char* name, Atom type) {
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return {};
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, atom, 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (format != 32) return {};
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  return std::vector<unsigned long>(values, values + count);
}

std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  return static_cast<pid_t>(std::atol(text.c_str() + close + 4));  // ") S <ppid>"
}

// `pid` and its ancestors, nearest first.
std::vector<pid_t> lineage(pid_t pid) {
  std::vector<pid_t> out;
  while (pid > 1 && out.size() < 64) {
    out.push_back(pid);
    std::optional<pid_t> parent = parent_of(pid);
    if (!parent) break;
    pid = *parent;
  }
  return out;
}

std::optional<pid_t> window_pid(Display* d, Window window) {
  std::vector<unsigned long> pid = property(d, window, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty()) return std::nullopt;
  return static_cast<pid_t>(pid.front());
}

}  // namespace

bool desktop_available() { return open_display() != nullptr; }

bool is_active(pid_t client_pid) {
  Connection connection = open_display();
  Display* d = connection.get();
  if (d == nullptr) return true;
  std::vector<unsigned long> active =
      property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty()) return true;  // no EWMH window manager to tell
  if (active.front() == None) return false;
  std::optional<pid_t> pid = window_pid(d, active.front());
  if (!pid) return false;
  for (pid_t p : lineage(client_pid))
    if (p == *pid) return true;
  return false;
}

bool bring_to_front(pid_t client_pid) {
  Connection connection = open_display();
  Display* d = connection.get();
  if (d == nullptr) return false;
  const Window root = DefaultRootWindow(d);
  const std::vector<pid_t> chain = lineage(client_pid);
  Window best = None;
  size_t best_depth = chain.size();
  for (unsigned long window : property(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    std::optional<pid_t> pid = window_pid(d, window);
    if (!pid) continue;
    for (size_t depth = 0; depth < best_depth; ++depth) {
      if (chain[depth] == *pid) {
        best = window;
        best_depth = depth;
        break;
      }
    }
  }
  if (best == None) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = best;
  event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // the request comes from a pager
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(d);
  return true;
}

}  // namespace velkor::host::terminal_window
