// The terminal's desktop window on X11, through the EWMH root properties
// _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST and each window's _NET_WM_PID, over
// the daemon's kept X connection (x11_display.hpp). An X error (a window that
// went away between two requests) becomes an ApiCallError.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velkor/host/proc_stat.hpp"
#include "velkor/host/terminal_host.hpp"
#include "velkor/host/terminal_window.hpp"
#include "velkor/host/x11_display.hpp"

namespace velkor::host::terminal_window {
namespace {

// Runs `work` on the kept connection with X errors trapped; they become an
// ApiCallError naming `what`.
template <typename Work>
auto guarded(const char* what, Display* d, Work work) {
  x11::begin();
  try {
    auto result = work(d);
    x11::check(what);
    return result;
  } catch (const x11::Error& error) {
    throw ApiCallError(error.what());
  }
}

// The values of a 32-bit property of `window` (XIDs or cardinals).
std::vector<unsigned long> property(Display* d, ::Window window, const char* name, Atom type) {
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

// `pid` and its ancestors, nearest first.
std::vector<pid_t> lineage(pid_t pid) {
  std::vector<pid_t> out;
  while (pid > 1 && out.size() < 64) {
    out.push_back(pid);
    std::optional<ProcStat> stat = proc_stat(pid);
    if (!stat) break;
    pid = stat->ppid;
  }
  return out;
}

// How far up `pid`'s lineage `owner` is (0: `pid` itself), or absent.
std::optional<size_t> depth_of(pid_t owner, pid_t pid) {
  const std::vector<pid_t> chain = lineage(pid);
  for (size_t depth = 0; depth < chain.size(); ++depth)
    if (chain[depth] == owner) return depth;
  return std::nullopt;
}

std::optional<pid_t> window_pid(Display* d, ::Window window) {
  std::vector<unsigned long> pid = property(d, window, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty()) return std::nullopt;
  return static_cast<pid_t>(pid.front());
}

// The process that owns the active window: absent when no window manager
// tells which window is active; 0 when none is or it names no process.
std::optional<pid_t> active_owner(Display* d) {
  return guarded("reading the active window", d, [](Display* d) -> std::optional<pid_t> {
    std::vector<unsigned long> active =
        property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty()) return std::nullopt;
    if (active.front() == None) return pid_t{0};
    return window_pid(d, active.front()).value_or(0);
  });
}

// The terminal window found for each client process, kept while the
// connection lasts and checked again at each use.
struct WindowCache {
  Display* display = nullptr;
  std::map<pid_t, ::Window> windows;
};
WindowCache cache;

std::optional<::Window> terminal_window_of(Display* d, pid_t client_pid) {
  if (cache.display != d) cache = WindowCache{d, {}};
  if (auto it = cache.windows.find(client_pid); it != cache.windows.end()) {
    // Still the window of that client's terminal? A window gone since is an
    // X error, which here only means "look again".
    x11::begin();
    std::optional<pid_t> owner = window_pid(d, it->second);
    try {
      x11::check("checking a terminal window");
      if (owner && depth_of(*owner, client_pid)) return it->second;
    } catch (const x11::Error&) {
    }
    cache.windows.erase(it);
  }
  const std::vector<pid_t> chain = lineage(client_pid);
  const std::vector<unsigned long> list = guarded("listing the windows", d, [](Display* d) {
    return property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW);
  });
  ::Window best = None;
  size_t best_depth = chain.size();
  for (unsigned long window : list) {
    // A window may close while the list is read: skip it.
    x11::begin();
    std::optional<pid_t> pid = window_pid(d, window);
    try {
      x11::check("reading a window's process");
    } catch (const x11::Error&) {
      continue;
    }
    if (!pid) continue;
    for (size_t depth = 0; depth < best_depth; ++depth) {
      if (chain[depth] == *pid) {
        best = window;
        best_depth = depth;
        break;
      }
    }
  }
  if (best == None) return std::nullopt;
  cache.windows[client_pid] = best;
  return best;
}

}  // namespace

bool desktop_available() { return x11::display() != nullptr; }

bool is_active(pid_t client_pid) {
  Display* d = x11::display();
  if (d == nullptr) return true;
  std::optional<pid_t> owner = active_owner(d);
  if (!owner) return true;  // no EWMH window manager to tell
  if (*owner == 0) return false;
  return depth_of(*owner, client_pid).has_value();
}

std::vector<size_t> clients_in_active_window(const std::vector<pid_t>& client_pids) {
  Display* d = x11::display();
  if (d == nullptr) return {};
  std::optional<pid_t> owner = active_owner(d);
  if (!owner || *owner == 0) return {};
  std::vector<size_t> best;
  size_t best_depth = 0;
  for (size_t i = 0; i < client_pids.size(); ++i) {
    std::optional<size_t> depth = depth_of(*owner, client_pids[i]);
    if (!depth) continue;
    if (best.empty() || *depth < best_depth) {
      best = {i};
      best_depth = *depth;
    } else if (*depth == best_depth) {
      best.push_back(i);
    }
  }
  return best;
}

bool bring_to_front(pid_t client_pid) {
  Display* d = x11::display();
  if (d == nullptr) return false;
  std::optional<::Window> window = terminal_window_of(d, client_pid);
  if (!window) return false;
  guarded("activating the terminal window", d, [&](Display* d) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // the request comes from a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    return true;
  });
  return true;
}

}  // namespace velkor::host::terminal_window
