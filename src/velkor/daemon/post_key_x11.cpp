// post_key on X11: the macOS virtual key code is mapped to an X keysym, the
// keysym to a key code of the display's current keyboard map, and the event
// is posted through the XTest extension, over the daemon's kept connection.
// The keysym of each macOS code comes from the table of post_key_table.cpp.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "velkor/daemon/post_key.hpp"
#include "velkor/host/x11_display.hpp"

namespace velkor::daemon {

void post_key_x11(int key_code, bool down) {
  const std::optional<unsigned long> keysym = platform_key_for(key_code);
  if (!keysym) throw std::runtime_error("key code " + std::to_string(key_code) + " has no X key");
  // The daemon's kept connection; an X error is thrown, never fatal.
  Display* d = host::x11::display();
  if (d == nullptr)
    throw std::runtime_error("no X display to post key code " + std::to_string(key_code) +
                             " (DISPLAY is not set or cannot be opened)");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
    throw std::runtime_error("the X display has no XTest extension to post keys");
  const KeyCode keycode = XKeysymToKeycode(d, static_cast<KeySym>(*keysym));
  if (keycode == 0) {
    const char* name = XKeysymToString(static_cast<KeySym>(*keysym));
    throw std::runtime_error("key code " + std::to_string(key_code) + " (" +
                             (name != nullptr ? name : "?") + ") has no key on this keyboard");
  }
  host::x11::begin();
  XTestFakeKeyEvent(d, keycode, down ? True : False, CurrentTime);
  host::x11::check("posting a key");
}

}  // namespace velkor::daemon
