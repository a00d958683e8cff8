// Light: the pads' lightbars while a pane waits.
#include "velkor/daemon/light.hpp"

#include <string>
#include <string_view>

namespace velkor::daemon {
namespace fs = std::filesystem;
namespace {

// Splits the 0xRRGGBB value into its three bytes: WAITING_COLOUR 0xFF6000 gives red 255, green 96,
// blue 0.
void set_through_sdl(SDL_GameController* controller, std::uint32_t rgb) {
  SDL_GameControllerSetLED(controller, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Whether the files hold no colour: every intensity, or the brightness, 0.
bool dark(const LedState& state) {
  const bool no_intensity = state.intensity.find_first_not_of("0 ") == std::string::npos;
  return no_intensity || state.brightness == "0";
}

}  // namespace

Light::~Light() { restore_all(); }

void Light::set_waiting(bool waiting) {
  // Only a change acts, so a repeated call neither rewrites the lights nor overwrites the colours
  // kept to restore.
  if (waiting == waiting_) return;
  waiting_ = waiting;
  if (!waiting) {
    restore_all();
    return;
  }
  for (const auto& [id, controller] : pad_.controllers()) show(id, controller.get());
}

void Light::follow() {
  const auto& open = pad_.controllers();
  // Drops controllers that closed, so restore_all never writes to a gone pad.
  std::erase_if(shown_, [&](const auto& entry) { return !open.contains(entry.first); });
  if (!waiting_) return;
  for (const auto& [id, controller] : open) {
    if (!shown_.contains(id)) show(id, controller.get());
  }
}

void Light::show(SDL_JoystickID id, SDL_GameController* controller) {
  const char* path = SDL_JoystickPath(SDL_GameControllerGetJoystick(controller));
  const std::string_view node = path != nullptr ? path : "";
  if (node.starts_with("/dev/hidraw") && SDL_GameControllerHasLED(controller)) {
    set_through_sdl(controller, WAITING_COLOUR);
    // A Shown with no led path marks that restoring goes through SDL with SDL_OWN_COLOUR.
    shown_[id] = Shown{};
    return;
  }
  const std::optional<fs::path> led = writable_lightbar(node);
  if (!led) return;
  std::optional<LedState> own = read_led(*led);
  // Files that hold no colour are restored to the driver's blue instead.
  if (own && dark(*own)) own = led_colour(*led, DRIVER_OWN_COLOUR);
  const std::optional<LedState> colour = led_colour(*led, WAITING_COLOUR);
  // On any failure the pad stays out of shown_, so follow tries it again on its next call during
  // the wait.
  if (!own || !colour || !write_led(*led, *colour)) return;
  shown_[id] = Shown{*led, *own};
}

void Light::restore_all() {
  for (const auto& [id, shown] : shown_) {
    if (shown.led) {
      write_led(*shown.led, shown.own);
      continue;
    }
    auto it = pad_.controllers().find(id);
    if (it != pad_.controllers().end()) set_through_sdl(it->second.get(), SDL_OWN_COLOUR);
  }
  shown_.clear();
}

}  // namespace velkor::daemon
