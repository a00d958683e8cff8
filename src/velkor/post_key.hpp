// Posting a synthetic key event to the system, as if typed on the keyboard,
// for push-to-talk in key mode. Key codes are macOS virtual key codes (the
// settings file's `push_to_talk_keycode`); each way of posting maps them to
// its own keys:
// - XTest on the X display (post_key_x11.cpp), when there is one;
// - a uinput virtual keyboard (post_key_uinput.cpp) where there is no X
//   display (a Wayland session, a console) or X refuses the key: the kernel
//   hands its keys to whatever reads keyboards, the compositor included.
//
// Thread: the daemon's one thread.
#pragma once

#include <optional>
#include <string>

namespace velkor {

// Posts one key-down (`down` true) or key-up event of the key with macOS
// virtual key code `key_code`: through X when it can, else through uinput.
// Throws std::runtime_error with a clear text when the code is unknown or
// when neither way can post it (the text then says why for each, and what
// to do about /dev/uinput).
void post_key(int key_code, bool down);

// The X keysym for a macOS virtual key code, or absent for a code the table
// does not know.
std::optional<unsigned long> platform_key_for(int key_code);
// The evdev key code (KEY_*) for a macOS virtual key code, or absent.
std::optional<unsigned short> evdev_key_for(int key_code);

// XTest on the display DISPLAY names. Throws std::runtime_error when there
// is no display, no XTest or no key for the code on its keyboard map.
void post_key_x11(int key_code, bool down);

// The uinput virtual keyboard, VIRTUAL_KEYBOARD_NAME, made at first use and
// kept for the life of the process (its first key waits a moment, so that
// the programs that read keyboards have opened it). Throws
// std::runtime_error (with uinput_open_error's text when /dev/uinput cannot
// be opened); the next call tries again.
void post_key_uinput(int key_code, bool down);

inline constexpr const char* UINPUT_PATH = "/dev/uinput";
inline constexpr const char* VIRTUAL_KEYBOARD_NAME = "Brisel virtual keyboard";

// The text for /dev/uinput failing to open with `error` (an errno value):
// what is missing and what to do.
std::string uinput_open_error(int error);

}  // namespace velkor
