// Key presses through XTest.
#include "support/x_keyboard.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdexcept>

namespace velkor::test {

void press_return() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("no X display");
  const KeyCode code = XKeysymToKeycode(display, XK_Return);
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace velkor::test
