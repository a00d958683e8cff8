// post_key on X11: the macOS virtual key code is mapped to an X keysym, the
// keysym to a key code of the display's current keyboard map, and the event
// is posted through the XTest extension, over the daemon's kept connection.
//
// The table maps the virtual key codes of Apple's Carbon header
// HIToolbox/Events.h (the kVK_* constants: kVK_ANSI_A = 0x00, kVK_Return =
// 0x24, kVK_F1 = 0x7A, ...) to the X keysym of the same key. macOS codes name
// physical keys of an ANSI (US) keyboard, so each letter, digit and
// punctuation key maps to the keysym that key carries on a US layout. Keys
// with no X counterpart (kVK_Function) are left out.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "velkor/post_key.hpp"
#include "velkor/x11_display.hpp"

namespace velkor {
namespace {

// macOS virtual key code → X keysym.
constexpr std::pair<int, unsigned long> MAC_KEY_TO_KEYSYM[] = {
    {0x00, XK_a},                     // kVK_ANSI_A
    {0x01, XK_s},                     // kVK_ANSI_S
    {0x02, XK_d},                     // kVK_ANSI_D
    {0x03, XK_f},                     // kVK_ANSI_F
    {0x04, XK_h},                     // kVK_ANSI_H
    {0x05, XK_g},                     // kVK_ANSI_G
    {0x06, XK_z},                     // kVK_ANSI_Z
    {0x07, XK_x},                     // kVK_ANSI_X
    {0x08, XK_c},                     // kVK_ANSI_C
    {0x09, XK_v},                     // kVK_ANSI_V
    {0x0A, XK_section},               // kVK_ISO_Section
    {0x0B, XK_b},                     // kVK_ANSI_B
    {0x0C, XK_q},                     // kVK_ANSI_Q
    {0x0D, XK_w},                     // kVK_ANSI_W
    {0x0E, XK_e},                     // kVK_ANSI_E
    {0x0F, XK_r},                     // kVK_ANSI_R
    {0x10, XK_y},                     // kVK_ANSI_Y
    {0x11, XK_t},                     // kVK_ANSI_T
    {0x12, XK_1},                     // kVK_ANSI_1
    {0x13, XK_2},                     // kVK_ANSI_2
    {0x14, XK_3},                     // kVK_ANSI_3
    {0x15, XK_4},                     // kVK_ANSI_4
    {0x16, XK_6},                     // kVK_ANSI_6
    {0x17, XK_5},                     // kVK_ANSI_5
    {0x18, XK_equal},                 // kVK_ANSI_Equal
    {0x19, XK_9},                     // kVK_ANSI_9
    {0x1A, XK_7},                     // kVK_ANSI_7
    {0x1B, XK_minus},                 // kVK_ANSI_Minus
    {0x1C, XK_8},                     // kVK_ANSI_8
    {0x1D, XK_0},                     // kVK_ANSI_0
    {0x1E, XK_bracketright},          // kVK_ANSI_RightBracket
    {0x1F, XK_o},                     // kVK_ANSI_O
    {0x20, XK_u},                     // kVK_ANSI_U
    {0x21, XK_bracketleft},           // kVK_ANSI_LeftBracket
    {0x22, XK_i},                     // kVK_ANSI_I
    {0x23, XK_p},                     // kVK_ANSI_P
    {0x24, XK_Return},                // kVK_Return
    {0x25, XK_l},                     // kVK_ANSI_L
    {0x26, XK_j},                     // kVK_ANSI_J
    {0x27, XK_apostrophe},            // kVK_ANSI_Quote
    {0x28, XK_k},                     // kVK_ANSI_K
    {0x29, XK_semicolon},             // kVK_ANSI_Semicolon
    {0x2A, XK_backslash},             // kVK_ANSI_Backslash
    {0x2B, XK_comma},                 // kVK_ANSI_Comma
    {0x2C, XK_slash},                 // kVK_ANSI_Slash
    {0x2D, XK_n},                     // kVK_ANSI_N
    {0x2E, XK_m},                     // kVK_ANSI_M
    {0x2F, XK_period},                // kVK_ANSI_Period
    {0x30, XK_Tab},                   // kVK_Tab
    {0x31, XK_space},                 // kVK_Space
    {0x32, XK_grave},                 // kVK_ANSI_Grave
    {0x33, XK_BackSpace},             // kVK_Delete (the backspace key)
    {0x34, XK_KP_Enter},              // the Enter key of PowerBook keyboards
    {0x35, XK_Escape},                // kVK_Escape
    {0x36, XK_Super_R},               // kVK_RightCommand
    {0x37, XK_Super_L},               // kVK_Command
    {0x38, XK_Shift_L},               // kVK_Shift
    {0x39, XK_Caps_Lock},             // kVK_CapsLock
    {0x3A, XK_Alt_L},                 // kVK_Option
    {0x3B, XK_Control_L},             // kVK_Control
    {0x3C, XK_Shift_R},               // kVK_RightShift
    {0x3D, XK_Alt_R},                 // kVK_RightOption
    {0x3E, XK_Control_R},             // kVK_RightControl
    {0x40, XK_F17},                   // kVK_F17
    {0x41, XK_KP_Decimal},            // kVK_ANSI_KeypadDecimal
    {0x43, XK_KP_Multiply},           // kVK_ANSI_KeypadMultiply
    {0x45, XK_KP_Add},                // kVK_ANSI_KeypadPlus
    {0x47, XK_Clear},                 // kVK_ANSI_KeypadClear
    {0x48, XF86XK_AudioRaiseVolume},  // kVK_VolumeUp
    {0x49, XF86XK_AudioLowerVolume},  // kVK_VolumeDown
    {0x4A, XF86XK_AudioMute},         // kVK_Mute
    {0x4B, XK_KP_Divide},             // kVK_ANSI_KeypadDivide
    {0x4C, XK_KP_Enter},              // kVK_ANSI_KeypadEnter
    {0x4E, XK_KP_Subtract},           // kVK_ANSI_KeypadMinus
    {0x4F, XK_F18},                   // kVK_F18
    {0x50, XK_F19},                   // kVK_F19
    {0x51, XK_KP_Equal},              // kVK_ANSI_KeypadEquals
    {0x52, XK_KP_0},                  // kVK_ANSI_Keypad0
    {0x53, XK_KP_1},                  // kVK_ANSI_Keypad1
    {0x54, XK_KP_2},                  // kVK_ANSI_Keypad2
    {0x55, XK_KP_3},                  // kVK_ANSI_Keypad3
    {0x56, XK_KP_4},                  // kVK_ANSI_Keypad4
    {0x57, XK_KP_5},                  // kVK_ANSI_Keypad5
    {0x58, XK_KP_6},                  // kVK_ANSI_Keypad6
    {0x59, XK_KP_7},                  // kVK_ANSI_Keypad7
    {0x5A, XK_F20},                   // kVK_F20
    {0x5B, XK_KP_8},                  // kVK_ANSI_Keypad8
    {0x5C, XK_KP_9},                  // kVK_ANSI_Keypad9
    {0x5D, XK_yen},                   // kVK_JIS_Yen
    {0x5E, XK_underscore},            // kVK_JIS_Underscore
    {0x5F, XK_KP_Separator},          // kVK_JIS_KeypadComma
    {0x60, XK_F5},                    // kVK_F5
    {0x61, XK_F6},                    // kVK_F6
    {0x62, XK_F7},                    // kVK_F7
    {0x63, XK_F3},                    // kVK_F3
    {0x64, XK_F8},                    // kVK_F8
    {0x65, XK_F9},                    // kVK_F9
    {0x66, XK_Eisu_toggle},           // kVK_JIS_Eisu
    {0x67, XK_F11},                   // kVK_F11
    {0x68, XK_Kana_Shift},            // kVK_JIS_Kana
    {0x69, XK_F13},                   // kVK_F13
    {0x6A, XK_F16},                   // kVK_F16
    {0x6B, XK_F14},                   // kVK_F14
    {0x6D, XK_F10},                   // kVK_F10
    {0x6F, XK_F12},                   // kVK_F12
    {0x71, XK_F15},                   // kVK_F15
    {0x72, XK_Help},                  // kVK_Help
    {0x73, XK_Home},                  // kVK_Home
    {0x74, XK_Prior},                 // kVK_PageUp
    {0x75, XK_Delete},                // kVK_ForwardDelete
    {0x76, XK_F4},                    // kVK_F4
    {0x77, XK_End},                   // kVK_End
    {0x78, XK_F2},                    // kVK_F2
    {0x79, XK_Next},                  // kVK_PageDown
    {0x7A, XK_F1},                    // kVK_F1
    {0x7B, XK_Left},                  // kVK_LeftArrow
    {0x7C, XK_Right},                 // kVK_RightArrow
    {0x7D, XK_Down},                  // kVK_DownArrow
    {0x7E, XK_Up},                    // kVK_UpArrow
};

}  // namespace

std::optional<unsigned long> platform_key_for(int key_code) {
  for (const auto& [code, keysym] : MAC_KEY_TO_KEYSYM)
    if (code == key_code) return keysym;
  return std::nullopt;
}

void post_key_x11(int key_code, bool down) {
  const std::optional<unsigned long> keysym = platform_key_for(key_code);
  if (!keysym) throw std::runtime_error("key code " + std::to_string(key_code) + " has no X key");
  // The daemon's kept connection; an X error is thrown, never fatal.
  Display* d = x11::display();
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
  x11::begin();
  XTestFakeKeyEvent(d, keycode, down ? True : False, CurrentTime);
  x11::check("posting a key");
}

}  // namespace velkor
