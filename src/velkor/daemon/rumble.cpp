// Rumble: pulses of the controllers' motors.
#include "velkor/daemon/rumble.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace velkor::daemon {
namespace {

// Both motors at about two thirds: felt on every pad, without a rattle.
constexpr Uint16 STRONG = 0xA000;
constexpr Uint16 WEAK = 0xA000;

}  // namespace

Rumble::Rumble(const asio::any_io_executor& executor, const Pad& pad)
    : pad_(pad), timer_(executor) {}

void Rumble::pulse(double seconds) {
  const auto ms = static_cast<Uint32>(std::clamp(seconds, 0.001, 60.0) * 1000.0);
  for (const auto& [id, controller] : pad_.controllers()) {
    if (!SDL_GameControllerHasRumble(controller.get())) continue;
    if (SDL_GameControllerRumble(controller.get(), STRONG, WEAK, ms) == 0) rumbling_.insert(id);
  }
  if (rumbling_.empty()) return;
  timer_.expires_after(std::chrono::milliseconds(ms));
  timer_.async_wait([this](const std::error_code& ec) {
    // Cancelled: a later pulse waits instead, or the Rumble is gone.
    if (!ec) stop();
  });
}

void Rumble::stop() {
  for (const auto& [id, controller] : pad_.controllers())
    if (rumbling_.contains(id)) SDL_GameControllerRumble(controller.get(), 0, 0, 0);
  rumbling_.clear();
}

}  // namespace velkor::daemon
