// The lightbar while a pane waits: every open controller whose light the
// daemon may set shows WAITING_COLOUR while a pane waits, and its own
// colour again when none does. Where the daemon may set it:
// - a pad SDL drives through HIDAPI, through SDL's LED call; SDL cannot tell
//   the colour it showed, so the pad gets back the blue SDL gives a first
//   pad;
// - a pad read through its kernel driver whose LED class files the user may
//   write (root's by default): the files' own values are kept, and written
//   back; files that hold no colour (hid-playstation lights the pad at
//   connect without them) give back DRIVER_OWN_COLOUR.
// Any other pad is left as it is, silently.
//
// Thread: the thread of the Pad (the daemon's io_context thread).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include "velkor/daemon/pad.hpp"
#include "velkor/daemon/pad_led.hpp"

namespace velkor::daemon {

// Amber: unlike the blues, reds and greens the pads take for their player.
inline constexpr std::uint32_t WAITING_COLOUR = 0xFF6000;
// The colour SDL gives a first pad it drives through HIDAPI.
inline constexpr std::uint32_t SDL_OWN_COLOUR = 0x000040;
// The blue hid-playstation gives a DualSense at connect.
inline constexpr std::uint32_t DRIVER_OWN_COLOUR = 0x000080;

class Light {
 public:
  // `pad` must outlive the Light.
  explicit Light(const Pad& pad) : pad_(pad) {}
  ~Light();
  Light(const Light&) = delete;
  Light& operator=(const Light&) = delete;

  // Whether a pane waits: the lights change when this changes.
  void set_waiting(bool waiting);
  // Follows the pad's open controllers after a poll: one connected during
  // a wait shows it too; a gone one is forgotten.
  void follow();

 private:
  // How a controller's light was set, to set it back.
  struct Shown {
    std::optional<std::filesystem::path> led;  // none: through SDL
    LedState own;
  };
  void show(SDL_JoystickID id, SDL_GameController* controller);
  void restore_all();

  const Pad& pad_;
  bool waiting_ = false;
  // The controllers that show the wait now.
  std::map<SDL_JoystickID, Shown> shown_;
};

}  // namespace velkor::daemon
