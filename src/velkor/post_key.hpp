// Posting a synthetic key event to the system, as if typed on the keyboard,
// for push-to-talk in key mode. Key codes are macOS virtual key codes (the
// settings file's `push_to_talk_keycode`); each platform maps them to its
// own keys.
//
// Thread: the daemon's one thread.
#pragma once

#include <optional>

namespace velkor {

// Posts one key-down (`down` true) or key-up event of the key with macOS
// virtual key code `key_code` to the active application. Throws
// std::runtime_error with a clear text when the code is unknown, when no
// display is there or when the key cannot be posted.
void post_key(int key_code, bool down);

// The platform key (on X11: the keysym) for a macOS virtual key code, or
// absent for a code the table does not know.
std::optional<unsigned long> platform_key_for(int key_code);

}  // namespace velkor
