// The keys post_key knows, shared by its ways of posting (post_key_x11.cpp,
// post_key_uinput.cpp); `platform_key_for` and `evdev_key_for` read it.
//
// Thread: immutable data; any thread.
#pragma once

#include <span>

namespace velkor::daemon {

// One key: its key code as the settings give it (`push_to_talk_keycode`,
// which keeps the macOS virtual key numbering that existing settings files
// use) and the same physical key of a US keyboard as an evdev key code
// (KEY_*) and as an X keysym.
struct KnownKey {
  int code;
  unsigned short evdev;
  unsigned long keysym;
};

// Every key of the table, in the order of the macOS codes.
std::span<const KnownKey> known_keys();

}  // namespace velkor::daemon
