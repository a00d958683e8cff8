// Key presses as the user's keyboard makes them, through the X display's
// XTest extension (the display of DISPLAY).
#pragma once

namespace velkor::test {

// Presses and releases Return in the window that has the keyboard focus.
// Throws std::runtime_error without a display.
void press_return();

}  // namespace velkor::test
