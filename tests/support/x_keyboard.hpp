// Key presses as the user's keyboard makes them, through the X display's
// XTest extension (the display of DISPLAY).
#pragma once

namespace velkor::test {

// Presses and releases the key named `keysym` (an X key name: "Return",
// "Down", "a") in the window that has the keyboard focus. Throws
// std::runtime_error without a display or for a name X does not know.
void press_key(const char* keysym);

// Presses and releases Return there.
void press_return();

}  // namespace velkor::test
