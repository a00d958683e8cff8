// VirtualPad: a virtual game controller attached to this process's SDL, so
// that presses and axes travel through SDL's real event queue. SDL's
// joystick subsystem must be running (a Pad, or SDL_InitSubSystem).
//
// SDL reads a virtual controller's state at each joystick update, so a
// press and a release set between two updates would never be seen. Each
// change therefore becomes an update of its own:
// - kNow: the change is applied and SDL_JoystickUpdate runs at once; only
//   the thread that runs SDL may call button()/axis().
// - kOnUpdate: changes are queued from any thread; SDL's own thread applies
//   one per joystick update, once the controller is open as a game
//   controller (so no change is lost before the reader has it).
#pragma once

#include <SDL.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace velkor::test {

class VirtualPad {
 public:
  enum class Apply { kNow, kOnUpdate };

  // Attaches a virtual controller of game-controller type named `name`.
  // Throws std::runtime_error with SDL's message on failure.
  explicit VirtualPad(const std::string& name, Apply apply = Apply::kNow);
  ~VirtualPad();
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  // Presses or releases a button.
  void button(SDL_GameControllerButton which, bool down);
  // Sets an axis to a controller value: −32768..32767 for sticks, 0..32767
  // for triggers (converted to the raw value SDL scales back to it).
  void axis(SDL_GameControllerAxis which, int value);
  // Waits until every queued change was applied (kOnUpdate).
  void wait_applied();
  // Unplugs the controller (SDL centres it first); idempotent.
  void detach();

  SDL_JoystickID id() const { return id_; }

  // The raw virtual-trigger value that SDL reports as controller value `v`.
  static int trigger_raw(int v);

 private:
  struct Change {
    bool is_button;
    int which;
    int raw;
  };
  static void on_update(void* self);
  void set(const Change& change);
  void change(const Change& change);

  const Apply apply_;
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
  std::mutex mutex_;
  std::condition_variable applied_;
  std::deque<Change> queue_;
};

}  // namespace velkor::test
