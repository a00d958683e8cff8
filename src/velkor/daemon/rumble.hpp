// Short pulses of the controllers' rumble motors, through SDL's rumble: a
// pulse starts on every open controller that has rumble (the others are
// skipped, silently) with one SDL call each, which does not wait, and a
// timer on the loop stops it. SDL would stop it too, but only when the loop
// next pumps its events, which a sleeping loop may not do for long.
//
// Thread and loop: the thread of the Pad, which runs the io_context of the
// executor given.
#pragma once

#include <SDL.h>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <set>

#include "velkor/daemon/pad.hpp"

namespace velkor::daemon {

class Rumble {
 public:
  // `pad` must outlive the Rumble.
  Rumble(const asio::any_io_executor& executor, const Pad& pad);
  Rumble(const Rumble&) = delete;
  Rumble& operator=(const Rumble&) = delete;

  // Rumbles every controller that can for `seconds`; a pulse under way is
  // lengthened to end `seconds` from now.
  void pulse(double seconds);

 private:
  void stop();

  const Pad& pad_;
  asio::steady_timer timer_;
  // The controllers that rumble now.
  std::set<SDL_JoystickID> rumbling_;
};

}  // namespace velkor::daemon
