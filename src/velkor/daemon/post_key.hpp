// Posting a synthetic key event to the system, as if typed on the keyboard,
// for push-to-talk in key mode. Key codes are macOS virtual key codes (the
// settings file's `push_to_talk_keycode`); each way of posting maps them to
// its own keys:
// - XTest on the X display (post_key_x11.cpp);
// - a uinput virtual keyboard (post_key_uinput.cpp): the kernel hands its
//   keys to whatever reads keyboards, the compositor included.
// In a Wayland session XTest reaches only the X programs of Xwayland, so the
// uinput keyboard comes first there and XTest only when it fails; elsewhere
// (an X session, a console) XTest first, uinput when there is no X display
// or it refuses the key.
//
// Thread: the daemon's one thread. Nothing here waits: a new uinput
// keyboard holds its first keys back until the programs that read keyboards
// have opened it, and the daemon's loop writes them when due
// (`posted_keys_due`, `flush_posted_keys`).
#pragma once

#include <array>
#include <optional>
#include <string>

namespace velkor::daemon {

// Posts one key-down (`down` true) or key-up event of the key with macOS
// virtual key code `key_code`, through the first of `key_ways` that can.
// Throws std::runtime_error with a clear text when the code is unknown or
// when neither way can post it (the text then says why for each, and what
// to do about /dev/uinput).
void post_key(int key_code, bool down);

// A way of posting a key.
enum class KeyWay { kXTest, kUinput };
// The ways `post_key` tries, in order, for the value of WAYLAND_DISPLAY
// (null when it is not set): uinput first in a Wayland session (the
// variable set and not empty), XTest first elsewhere.
std::array<KeyWay, 2> key_ways(const char* wayland_display);

// The X keysym for a macOS virtual key code, or absent for a code the table
// does not know.
std::optional<unsigned long> platform_key_for(int key_code);
// The evdev key code (KEY_*) for a macOS virtual key code, or absent.
std::optional<unsigned short> evdev_key_for(int key_code);

// XTest on the display DISPLAY names. Throws std::runtime_error when there
// is no display, no XTest or no key for the code on its keyboard map.
void post_key_x11(int key_code, bool down);

// The uinput virtual keyboard, VIRTUAL_KEYBOARD_NAME, made at first use and
// kept for the life of the process. The keys posted during its first
// KEYBOARD_SETTLE_SECONDS are held back, in order, so that the programs that
// read keyboards have opened it when they come; the call never waits.
// Throws std::runtime_error (with uinput_open_error's text when /dev/uinput
// cannot be opened); the next call tries again.
void post_key_uinput(int key_code, bool down);

// How long a new uinput keyboard holds its keys back.
inline constexpr double KEYBOARD_SETTLE_SECONDS = 0.2;
// When keys held back by the uinput keyboard are due, as monotonic seconds
// (std::chrono::steady_clock); absent when none wait.
std::optional<double> posted_keys_due();
// Writes the keys held back once they are due; does nothing before. Throws
// std::runtime_error when the keyboard refuses them (they are dropped, and
// the next key makes the keyboard again).
void flush_posted_keys();

inline constexpr const char* UINPUT_PATH = "/dev/uinput";
inline constexpr const char* VIRTUAL_KEYBOARD_NAME = "Brisel virtual keyboard";

// The text for /dev/uinput failing to open with `error` (an errno value):
// what is missing and what to do.
std::string uinput_open_error(int error);

}  // namespace velkor::daemon
