// Key presses through XTest.
#include "support/x_keyboard.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdexcept>
#include <string>

namespace velkor::test {

// The key name is checked before any connection opens. Each call opens its own display and sends a
// press and then a release with no delay. XSync makes both reach the server before the connection
// closes.
void press_key(const char* keysym) {
  const KeySym key = XStringToKeysym(keysym);
  if (key == NoSymbol) throw std::runtime_error(std::string("no X key named ") + keysym);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("no X display");
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

void press_return() { press_key("Return"); }

}  // namespace velkor::test
