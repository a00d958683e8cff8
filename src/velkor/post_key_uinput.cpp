// post_key through uinput: a virtual keyboard made once through
// /dev/uinput, whose keys the kernel hands to every program that reads
// keyboards (the compositor of a Wayland session, the console). The macOS
// virtual key code is mapped to the evdev key of the same physical key of a
// US keyboard (KEY_* of linux/input-event-codes.h), as post_key_x11.cpp maps
// it to X keysyms.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "velkor/post_key.hpp"
#include "velkor/unique_fd.hpp"

namespace velkor {
namespace {

// macOS virtual key code → evdev key code.
constexpr std::pair<int, unsigned short> MAC_KEY_TO_EVDEV[] = {
    {0x00, KEY_A},           // kVK_ANSI_A
    {0x01, KEY_S},           // kVK_ANSI_S
    {0x02, KEY_D},           // kVK_ANSI_D
    {0x03, KEY_F},           // kVK_ANSI_F
    {0x04, KEY_H},           // kVK_ANSI_H
    {0x05, KEY_G},           // kVK_ANSI_G
    {0x06, KEY_Z},           // kVK_ANSI_Z
    {0x07, KEY_X},           // kVK_ANSI_X
    {0x08, KEY_C},           // kVK_ANSI_C
    {0x09, KEY_V},           // kVK_ANSI_V
    {0x0A, KEY_102ND},       // kVK_ISO_Section
    {0x0B, KEY_B},           // kVK_ANSI_B
    {0x0C, KEY_Q},           // kVK_ANSI_Q
    {0x0D, KEY_W},           // kVK_ANSI_W
    {0x0E, KEY_E},           // kVK_ANSI_E
    {0x0F, KEY_R},           // kVK_ANSI_R
    {0x10, KEY_Y},           // kVK_ANSI_Y
    {0x11, KEY_T},           // kVK_ANSI_T
    {0x12, KEY_1},           // kVK_ANSI_1
    {0x13, KEY_2},           // kVK_ANSI_2
    {0x14, KEY_3},           // kVK_ANSI_3
    {0x15, KEY_4},           // kVK_ANSI_4
    {0x16, KEY_6},           // kVK_ANSI_6
    {0x17, KEY_5},           // kVK_ANSI_5
    {0x18, KEY_EQUAL},       // kVK_ANSI_Equal
    {0x19, KEY_9},           // kVK_ANSI_9
    {0x1A, KEY_7},           // kVK_ANSI_7
    {0x1B, KEY_MINUS},       // kVK_ANSI_Minus
    {0x1C, KEY_8},           // kVK_ANSI_8
    {0x1D, KEY_0},           // kVK_ANSI_0
    {0x1E, KEY_RIGHTBRACE},  // kVK_ANSI_RightBracket
    {0x1F, KEY_O},           // kVK_ANSI_O
    {0x20, KEY_U},           // kVK_ANSI_U
    {0x21, KEY_LEFTBRACE},   // kVK_ANSI_LeftBracket
    {0x22, KEY_I},           // kVK_ANSI_I
    {0x23, KEY_P},           // kVK_ANSI_P
    {0x24, KEY_ENTER},       // kVK_Return
    {0x25, KEY_L},           // kVK_ANSI_L
    {0x26, KEY_J},           // kVK_ANSI_J
    {0x27, KEY_APOSTROPHE},  // kVK_ANSI_Quote
    {0x28, KEY_K},           // kVK_ANSI_K
    {0x29, KEY_SEMICOLON},   // kVK_ANSI_Semicolon
    {0x2A, KEY_BACKSLASH},   // kVK_ANSI_Backslash
    {0x2B, KEY_COMMA},       // kVK_ANSI_Comma
    {0x2C, KEY_SLASH},       // kVK_ANSI_Slash
    {0x2D, KEY_N},           // kVK_ANSI_N
    {0x2E, KEY_M},           // kVK_ANSI_M
    {0x2F, KEY_DOT},         // kVK_ANSI_Period
    {0x30, KEY_TAB},         // kVK_Tab
    {0x31, KEY_SPACE},       // kVK_Space
    {0x32, KEY_GRAVE},       // kVK_ANSI_Grave
    {0x33, KEY_BACKSPACE},   // kVK_Delete (the backspace key)
    {0x34, KEY_KPENTER},     // the Enter key of PowerBook keyboards
    {0x35, KEY_ESC},         // kVK_Escape
    {0x36, KEY_RIGHTMETA},   // kVK_RightCommand
    {0x37, KEY_LEFTMETA},    // kVK_Command
    {0x38, KEY_LEFTSHIFT},   // kVK_Shift
    {0x39, KEY_CAPSLOCK},    // kVK_CapsLock
    {0x3A, KEY_LEFTALT},     // kVK_Option
    {0x3B, KEY_LEFTCTRL},    // kVK_Control
    {0x3C, KEY_RIGHTSHIFT},  // kVK_RightShift
    {0x3D, KEY_RIGHTALT},    // kVK_RightOption
    {0x3E, KEY_RIGHTCTRL},   // kVK_RightControl
    {0x40, KEY_F17},         // kVK_F17
    {0x41, KEY_KPDOT},       // kVK_ANSI_KeypadDecimal
    {0x43, KEY_KPASTERISK},  // kVK_ANSI_KeypadMultiply
    {0x45, KEY_KPPLUS},      // kVK_ANSI_KeypadPlus
    {0x47, KEY_CLEAR},       // kVK_ANSI_KeypadClear
    {0x48, KEY_VOLUMEUP},    // kVK_VolumeUp
    {0x49, KEY_VOLUMEDOWN},  // kVK_VolumeDown
    {0x4A, KEY_MUTE},        // kVK_Mute
    {0x4B, KEY_KPSLASH},     // kVK_ANSI_KeypadDivide
    {0x4C, KEY_KPENTER},     // kVK_ANSI_KeypadEnter
    {0x4E, KEY_KPMINUS},     // kVK_ANSI_KeypadMinus
    {0x4F, KEY_F18},         // kVK_F18
    {0x50, KEY_F19},         // kVK_F19
    {0x51, KEY_KPEQUAL},     // kVK_ANSI_KeypadEquals
    {0x52, KEY_KP0},         // kVK_ANSI_Keypad0
    {0x53, KEY_KP1},         // kVK_ANSI_Keypad1
    {0x54, KEY_KP2},         // kVK_ANSI_Keypad2
    {0x55, KEY_KP3},         // kVK_ANSI_Keypad3
    {0x56, KEY_KP4},         // kVK_ANSI_Keypad4
    {0x57, KEY_KP5},         // kVK_ANSI_Keypad5
    {0x58, KEY_KP6},         // kVK_ANSI_Keypad6
    {0x59, KEY_KP7},         // kVK_ANSI_Keypad7
    {0x5A, KEY_F20},         // kVK_F20
    {0x5B, KEY_KP8},         // kVK_ANSI_Keypad8
    {0x5C, KEY_KP9},         // kVK_ANSI_Keypad9
    {0x5D, KEY_YEN},         // kVK_JIS_Yen
    {0x5E, KEY_RO},          // kVK_JIS_Underscore
    {0x5F, KEY_KPJPCOMMA},   // kVK_JIS_KeypadComma
    {0x60, KEY_F5},          // kVK_F5
    {0x61, KEY_F6},          // kVK_F6
    {0x62, KEY_F7},          // kVK_F7
    {0x63, KEY_F3},          // kVK_F3
    {0x64, KEY_F8},          // kVK_F8
    {0x65, KEY_F9},          // kVK_F9
    {0x66, KEY_HANJA},       // kVK_JIS_Eisu
    {0x67, KEY_F11},         // kVK_F11
    {0x68, KEY_HANGEUL},     // kVK_JIS_Kana
    {0x69, KEY_F13},         // kVK_F13
    {0x6A, KEY_F16},         // kVK_F16
    {0x6B, KEY_F14},         // kVK_F14
    {0x6D, KEY_F10},         // kVK_F10
    {0x6F, KEY_F12},         // kVK_F12
    {0x71, KEY_F15},         // kVK_F15
    {0x72, KEY_HELP},        // kVK_Help
    {0x73, KEY_HOME},        // kVK_Home
    {0x74, KEY_PAGEUP},      // kVK_PageUp
    {0x75, KEY_DELETE},      // kVK_ForwardDelete
    {0x76, KEY_F4},          // kVK_F4
    {0x77, KEY_END},         // kVK_End
    {0x78, KEY_F2},          // kVK_F2
    {0x79, KEY_PAGEDOWN},    // kVK_PageDown
    {0x7A, KEY_F1},          // kVK_F1
    {0x7B, KEY_LEFT},        // kVK_LeftArrow
    {0x7C, KEY_RIGHT},       // kVK_RightArrow
    {0x7D, KEY_DOWN},        // kVK_DownArrow
    {0x7E, KEY_UP},          // kVK_UpArrow
};

// How long a new keyboard waits before its first key: the programs that read
// keyboards open a new device when they hear of it, and a key sent before
// that reaches none of them.
constexpr auto SETTLE = std::chrono::milliseconds(200);

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("cannot post a key through " + std::string(UINPUT_PATH) + ": " + what +
                            ": " + std::strerror(errno));
}

// The virtual keyboard, with every key of the table.
UniqueFd make_keyboard() {
  UniqueFd fd(::open(UINPUT_PATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw std::runtime_error(uinput_open_error(errno));
  if (::ioctl(fd.get(), UI_SET_EVBIT, EV_KEY) < 0) throw failure("UI_SET_EVBIT");
  for (const auto& [mac, key] : MAC_KEY_TO_EVDEV) {
    if (::ioctl(fd.get(), UI_SET_KEYBIT, key) < 0) throw failure("UI_SET_KEYBIT");
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0x1d50;
  setup.id.product = 0x6190;
  setup.id.version = 1;
  std::strncpy(setup.name, VIRTUAL_KEYBOARD_NAME, UINPUT_MAX_NAME_SIZE - 1);
  if (::ioctl(fd.get(), UI_DEV_SETUP, &setup) < 0) throw failure("UI_DEV_SETUP");
  if (::ioctl(fd.get(), UI_DEV_CREATE) < 0) throw failure("UI_DEV_CREATE");
  std::this_thread::sleep_for(SETTLE);
  return fd;
}

UniqueFd& keyboard() {
  static UniqueFd fd;
  return fd;
}

}  // namespace

std::optional<unsigned short> evdev_key_for(int key_code) {
  for (const auto& [code, key] : MAC_KEY_TO_EVDEV)
    if (code == key_code) return key;
  return std::nullopt;
}

std::string uinput_open_error(int error) {
  std::string text = std::string(UINPUT_PATH) + " cannot be opened (" + std::strerror(error) + ")";
  if (error == ENOENT || error == ENODEV || error == ENXIO)
    return text + ": the uinput module is not loaded (sudo modprobe uinput)";
  if (error == EACCES || error == EPERM)
    return text + ": this user may not make a virtual keyboard; the udev rule in the README " +
           "(KERNEL==\"uinput\", TAG+=\"uaccess\") grants it, then log in again";
  return text;
}

void post_key_uinput(int key_code, bool down) {
  const std::optional<unsigned short> key = evdev_key_for(key_code);
  if (!key) throw std::runtime_error("key code " + std::to_string(key_code) + " has no evdev key");
  UniqueFd& fd = keyboard();
  if (!fd) fd = make_keyboard();
  input_event events[2] = {};
  events[0].type = EV_KEY;
  events[0].code = *key;
  events[0].value = down ? 1 : 0;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  if (::write(fd.get(), events, sizeof events) != static_cast<ssize_t>(sizeof events)) {
    const std::runtime_error error = failure("writing a key");
    fd.reset();  // the next key makes the keyboard again
    throw error;
  }
}

}  // namespace velkor
