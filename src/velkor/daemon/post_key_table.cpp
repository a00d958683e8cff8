// The one table of the keys that post_key knows: the virtual key codes of
// Apple's Carbon header HIToolbox/Events.h (the kVK_* constants: kVK_ANSI_A
// = 0x00, kVK_Return = 0x24, kVK_F1 = 0x7A, ...), each with the same
// physical key of a US keyboard as an evdev key code (KEY_* of
// linux/input-event-codes.h) and as an X keysym. macOS codes name physical
// keys of an ANSI (US) keyboard, so each letter, digit and punctuation key
// maps to the key that carries it on a US layout. Keys with no counterpart
// on Linux (kVK_Function) are left out.
#include "velkor/daemon/post_key_table.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include "velkor/daemon/post_key.hpp"

namespace velkor::daemon {
namespace {

constexpr KnownKey KNOWN_KEYS[] = {
    {0x00, KEY_A, XK_a},                              // kVK_ANSI_A
    {0x01, KEY_S, XK_s},                              // kVK_ANSI_S
    {0x02, KEY_D, XK_d},                              // kVK_ANSI_D
    {0x03, KEY_F, XK_f},                              // kVK_ANSI_F
    {0x04, KEY_H, XK_h},                              // kVK_ANSI_H
    {0x05, KEY_G, XK_g},                              // kVK_ANSI_G
    {0x06, KEY_Z, XK_z},                              // kVK_ANSI_Z
    {0x07, KEY_X, XK_x},                              // kVK_ANSI_X
    {0x08, KEY_C, XK_c},                              // kVK_ANSI_C
    {0x09, KEY_V, XK_v},                              // kVK_ANSI_V
    {0x0A, KEY_102ND, XK_section},                    // kVK_ISO_Section
    {0x0B, KEY_B, XK_b},                              // kVK_ANSI_B
    {0x0C, KEY_Q, XK_q},                              // kVK_ANSI_Q
    {0x0D, KEY_W, XK_w},                              // kVK_ANSI_W
    {0x0E, KEY_E, XK_e},                              // kVK_ANSI_E
    {0x0F, KEY_R, XK_r},                              // kVK_ANSI_R
    {0x10, KEY_Y, XK_y},                              // kVK_ANSI_Y
    {0x11, KEY_T, XK_t},                              // kVK_ANSI_T
    {0x12, KEY_1, XK_1},                              // kVK_ANSI_1
    {0x13, KEY_2, XK_2},                              // kVK_ANSI_2
    {0x14, KEY_3, XK_3},                              // kVK_ANSI_3
    {0x15, KEY_4, XK_4},                              // kVK_ANSI_4
    {0x16, KEY_6, XK_6},                              // kVK_ANSI_6
    {0x17, KEY_5, XK_5},                              // kVK_ANSI_5
    {0x18, KEY_EQUAL, XK_equal},                      // kVK_ANSI_Equal
    {0x19, KEY_9, XK_9},                              // kVK_ANSI_9
    {0x1A, KEY_7, XK_7},                              // kVK_ANSI_7
    {0x1B, KEY_MINUS, XK_minus},                      // kVK_ANSI_Minus
    {0x1C, KEY_8, XK_8},                              // kVK_ANSI_8
    {0x1D, KEY_0, XK_0},                              // kVK_ANSI_0
    {0x1E, KEY_RIGHTBRACE, XK_bracketright},          // kVK_ANSI_RightBracket
    {0x1F, KEY_O, XK_o},                              // kVK_ANSI_O
    {0x20, KEY_U, XK_u},                              // kVK_ANSI_U
    {0x21, KEY_LEFTBRACE, XK_bracketleft},            // kVK_ANSI_LeftBracket
    {0x22, KEY_I, XK_i},                              // kVK_ANSI_I
    {0x23, KEY_P, XK_p},                              // kVK_ANSI_P
    {0x24, KEY_ENTER, XK_Return},                     // kVK_Return
    {0x25, KEY_L, XK_l},                              // kVK_ANSI_L
    {0x26, KEY_J, XK_j},                              // kVK_ANSI_J
    {0x27, KEY_APOSTROPHE, XK_apostrophe},            // kVK_ANSI_Quote
    {0x28, KEY_K, XK_k},                              // kVK_ANSI_K
    {0x29, KEY_SEMICOLON, XK_semicolon},              // kVK_ANSI_Semicolon
    {0x2A, KEY_BACKSLASH, XK_backslash},              // kVK_ANSI_Backslash
    {0x2B, KEY_COMMA, XK_comma},                      // kVK_ANSI_Comma
    {0x2C, KEY_SLASH, XK_slash},                      // kVK_ANSI_Slash
    {0x2D, KEY_N, XK_n},                              // kVK_ANSI_N
    {0x2E, KEY_M, XK_m},                              // kVK_ANSI_M
    {0x2F, KEY_DOT, XK_period},                       // kVK_ANSI_Period
    {0x30, KEY_TAB, XK_Tab},                          // kVK_Tab
    {0x31, KEY_SPACE, XK_space},                      // kVK_Space
    {0x32, KEY_GRAVE, XK_grave},                      // kVK_ANSI_Grave
    {0x33, KEY_BACKSPACE, XK_BackSpace},              // kVK_Delete (the backspace key)
    {0x34, KEY_KPENTER, XK_KP_Enter},                 // the Enter key of PowerBook keyboards
    {0x35, KEY_ESC, XK_Escape},                       // kVK_Escape
    {0x36, KEY_RIGHTMETA, XK_Super_R},                // kVK_RightCommand
    {0x37, KEY_LEFTMETA, XK_Super_L},                 // kVK_Command
    {0x38, KEY_LEFTSHIFT, XK_Shift_L},                // kVK_Shift
    {0x39, KEY_CAPSLOCK, XK_Caps_Lock},               // kVK_CapsLock
    {0x3A, KEY_LEFTALT, XK_Alt_L},                    // kVK_Option
    {0x3B, KEY_LEFTCTRL, XK_Control_L},               // kVK_Control
    {0x3C, KEY_RIGHTSHIFT, XK_Shift_R},               // kVK_RightShift
    {0x3D, KEY_RIGHTALT, XK_Alt_R},                   // kVK_RightOption
    {0x3E, KEY_RIGHTCTRL, XK_Control_R},              // kVK_RightControl
    {0x40, KEY_F17, XK_F17},                          // kVK_F17
    {0x41, KEY_KPDOT, XK_KP_Decimal},                 // kVK_ANSI_KeypadDecimal
    {0x43, KEY_KPASTERISK, XK_KP_Multiply},           // kVK_ANSI_KeypadMultiply
    {0x45, KEY_KPPLUS, XK_KP_Add},                    // kVK_ANSI_KeypadPlus
    {0x47, KEY_CLEAR, XK_Clear},                      // kVK_ANSI_KeypadClear
    {0x48, KEY_VOLUMEUP, XF86XK_AudioRaiseVolume},    // kVK_VolumeUp
    {0x49, KEY_VOLUMEDOWN, XF86XK_AudioLowerVolume},  // kVK_VolumeDown
    {0x4A, KEY_MUTE, XF86XK_AudioMute},               // kVK_Mute
    {0x4B, KEY_KPSLASH, XK_KP_Divide},                // kVK_ANSI_KeypadDivide
    {0x4C, KEY_KPENTER, XK_KP_Enter},                 // kVK_ANSI_KeypadEnter
    {0x4E, KEY_KPMINUS, XK_KP_Subtract},              // kVK_ANSI_KeypadMinus
    {0x4F, KEY_F18, XK_F18},                          // kVK_F18
    {0x50, KEY_F19, XK_F19},                          // kVK_F19
    {0x51, KEY_KPEQUAL, XK_KP_Equal},                 // kVK_ANSI_KeypadEquals
    {0x52, KEY_KP0, XK_KP_0},                         // kVK_ANSI_Keypad0
    {0x53, KEY_KP1, XK_KP_1},                         // kVK_ANSI_Keypad1
    {0x54, KEY_KP2, XK_KP_2},                         // kVK_ANSI_Keypad2
    {0x55, KEY_KP3, XK_KP_3},                         // kVK_ANSI_Keypad3
    {0x56, KEY_KP4, XK_KP_4},                         // kVK_ANSI_Keypad4
    {0x57, KEY_KP5, XK_KP_5},                         // kVK_ANSI_Keypad5
    {0x58, KEY_KP6, XK_KP_6},                         // kVK_ANSI_Keypad6
    {0x59, KEY_KP7, XK_KP_7},                         // kVK_ANSI_Keypad7
    {0x5A, KEY_F20, XK_F20},                          // kVK_F20
    {0x5B, KEY_KP8, XK_KP_8},                         // kVK_ANSI_Keypad8
    {0x5C, KEY_KP9, XK_KP_9},                         // kVK_ANSI_Keypad9
    {0x5D, KEY_YEN, XK_yen},                          // kVK_JIS_Yen
    {0x5E, KEY_RO, XK_underscore},                    // kVK_JIS_Underscore
    {0x5F, KEY_KPJPCOMMA, XK_KP_Separator},           // kVK_JIS_KeypadComma
    {0x60, KEY_F5, XK_F5},                            // kVK_F5
    {0x61, KEY_F6, XK_F6},                            // kVK_F6
    {0x62, KEY_F7, XK_F7},                            // kVK_F7
    {0x63, KEY_F3, XK_F3},                            // kVK_F3
    {0x64, KEY_F8, XK_F8},                            // kVK_F8
    {0x65, KEY_F9, XK_F9},                            // kVK_F9
    {0x66, KEY_HANJA, XK_Eisu_toggle},                // kVK_JIS_Eisu
    {0x67, KEY_F11, XK_F11},                          // kVK_F11
    {0x68, KEY_HANGEUL, XK_Kana_Shift},               // kVK_JIS_Kana
    {0x69, KEY_F13, XK_F13},                          // kVK_F13
    {0x6A, KEY_F16, XK_F16},                          // kVK_F16
    {0x6B, KEY_F14, XK_F14},                          // kVK_F14
    {0x6D, KEY_F10, XK_F10},                          // kVK_F10
    {0x6F, KEY_F12, XK_F12},                          // kVK_F12
    {0x71, KEY_F15, XK_F15},                          // kVK_F15
    {0x72, KEY_HELP, XK_Help},                        // kVK_Help
    {0x73, KEY_HOME, XK_Home},                        // kVK_Home
    {0x74, KEY_PAGEUP, XK_Prior},                     // kVK_PageUp
    {0x75, KEY_DELETE, XK_Delete},                    // kVK_ForwardDelete
    {0x76, KEY_F4, XK_F4},                            // kVK_F4
    {0x77, KEY_END, XK_End},                          // kVK_End
    {0x78, KEY_F2, XK_F2},                            // kVK_F2
    {0x79, KEY_PAGEDOWN, XK_Next},                    // kVK_PageDown
    {0x7A, KEY_F1, XK_F1},                            // kVK_F1
    {0x7B, KEY_LEFT, XK_Left},                        // kVK_LeftArrow
    {0x7C, KEY_RIGHT, XK_Right},                      // kVK_RightArrow
    {0x7D, KEY_DOWN, XK_Down},                        // kVK_DownArrow
    {0x7E, KEY_UP, XK_Up},                            // kVK_UpArrow
};

const KnownKey* find(int key_code) {
  for (const KnownKey& key : KNOWN_KEYS)
    if (key.code == key_code) return &key;
  return nullptr;
}

}  // namespace

std::span<const KnownKey> known_keys() { return KNOWN_KEYS; }

std::optional<unsigned long> platform_key_for(int key_code) {
  const KnownKey* key = find(key_code);
  return key != nullptr ? std::optional(key->keysym) : std::nullopt;
}

std::optional<unsigned short> evdev_key_for(int key_code) {
  const KnownKey* key = find(key_code);
  return key != nullptr ? std::optional(key->evdev) : std::nullopt;
}

}  // namespace velkor::daemon
