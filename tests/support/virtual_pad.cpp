/*
 * Feeds button and axis changes into an SDL virtual game controller: kNow applies each change and
 * runs SDL_JoystickUpdate, while kOnUpdate queues it under mutex_ for on_update, which SDL calls
 * at each joystick update and which applies one change per call. wait_applied sleeps on applied_
 * until the queue drains, and detach unplugs the pad by its instance id.
 */
#include "support/virtual_pad.hpp"

#include <stdexcept>

namespace velkor::test {

VirtualPad::VirtualPad(const std::string& name, Apply apply) : apply_(apply) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = name.c_str();
  desc.userdata = this;
  desc.Update = &VirtualPad::on_update;
  // SDL may call on_update as soon as the pad is attached; its try-lock fails until this
  // constructor returns, so no change is applied before id_ is set.
  std::lock_guard lock(mutex_);  // on_update waits until id_ is known
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) throw std::runtime_error(std::string("attach virtual pad: ") + SDL_GetError());
  joystick_ = SDL_JoystickOpen(index);
  if (joystick_ == nullptr) {
    SDL_JoystickDetachVirtual(index);
    throw std::runtime_error(std::string("open virtual pad: ") + SDL_GetError());
  }
  id_ = SDL_JoystickInstanceID(joystick_);
}

VirtualPad::~VirtualPad() { detach(); }

// Rounds up so that SDL's truncation lands back on v: v = 1 gives raw 3 - 32768, which SDL reads
// as 3 * 32767 / 65535 = 1, whereas rounding down would give 2, read as 0.
int VirtualPad::trigger_raw(int v) {
  // SDL reads raw r as (r + 32768) * 32767 / 65535, truncated.
  const long long scaled = (static_cast<long long>(v) * 65535 + 32766) / 32767;
  return static_cast<int>(scaled - 32768);
}

void VirtualPad::set(const Change& c) {
  if (c.is_button) {
    SDL_JoystickSetVirtualButton(joystick_, c.which, static_cast<Uint8>(c.raw));
  } else {
    SDL_JoystickSetVirtualAxis(joystick_, c.which, static_cast<Sint16>(c.raw));
  }
}

void VirtualPad::change(const Change& c) {
  if (apply_ == Apply::kNow) {
    set(c);
    SDL_JoystickUpdate();
    return;
  }
  std::lock_guard lock(mutex_);
  queue_.push_back(c);
}

// Runs on SDL's thread, and try_to_lock keeps it from blocking there: while the mutex is held, the
// change waits for a later update.
void VirtualPad::on_update(void* self) {
  auto* pad = static_cast<VirtualPad*>(self);
  std::unique_lock lock(pad->mutex_, std::try_to_lock);
  if (!lock.owns_lock() || pad->queue_.empty()) return;
  if (SDL_GameControllerFromInstanceID(pad->id_) == nullptr) return;
  pad->set(pad->queue_.front());
  pad->queue_.pop_front();
  pad->applied_.notify_all();
}

void VirtualPad::button(SDL_GameControllerButton which, bool down) {
  change({true, which, down ? SDL_PRESSED : SDL_RELEASED});
}

void VirtualPad::axis(SDL_GameControllerAxis which, int value) {
  const bool trigger =
      which == SDL_CONTROLLER_AXIS_TRIGGERLEFT || which == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
  change({false, which, trigger ? trigger_raw(value) : value});
}

void VirtualPad::wait_applied() {
  std::unique_lock lock(mutex_);
  applied_.wait(lock, [this] { return queue_.empty(); });
}

void VirtualPad::detach() {
  if (joystick_ == nullptr) return;
  // Device indices shift as joysticks come and go, so the index that now holds id_ is searched
  // for.
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id_) {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  }
  SDL_JoystickClose(joystick_);
  joystick_ = nullptr;
}

}  // namespace velkor::test
