// The kept X connection and the error handlers that keep X errors from
// ending the process.
#include "velkor/host/x11_display.hpp"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velkor::host::x11 {
namespace {

Display* kept = nullptr;
std::string kept_name;
bool broken = false;
std::optional<std::string> first_error;

int on_error(Display* d, XErrorEvent* event) {
  if (!first_error) {
    char text[256] = {};
    XGetErrorText(d, event->error_code, text, sizeof text);
    first_error = std::string(text) + " (request " + std::to_string(event->request_code) + ")";
  }
  return 0;
}

// Called first on an I/O error; the exit handler below is called after it.
int on_io_error(Display*) { return 0; }

// Instead of exit(): the connection is marked broken and dropped at the next
// `display()`.
void on_io_exit(Display*, void*) { broken = true; }

void install_handlers() {
  static const bool installed = [] {
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_io_error);
    return true;
  }();
  (void)installed;
}

}  // namespace

bool hung_up(_XDisplay* d) {
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
  char byte;
  return ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

_XDisplay* display() {
  install_handlers();
  const char* name = std::getenv("DISPLAY");
  const std::string wanted = name != nullptr ? name : "";
  if (kept != nullptr && (broken || wanted != kept_name || hung_up(kept))) {
    XCloseDisplay(kept);
    kept = nullptr;
  }
  if (kept == nullptr && !wanted.empty()) {
    broken = false;
    kept = XOpenDisplay(wanted.c_str());
    if (kept != nullptr) {
      kept_name = wanted;
      XSetIOErrorExitHandler(kept, on_io_exit, nullptr);
    }
  }
  return kept;
}

void begin() { first_error.reset(); }

void check(const char* what) {
  if (kept != nullptr && !broken) XSync(kept, False);
  if (broken) throw Error(std::string(what) + ": the X display connection broke");
  if (first_error) {
    std::string text = std::move(*first_error);
    first_error.reset();
    throw Error(std::string(what) + ": X error " + text);
  }
}

}  // namespace velkor::host::x11
