// Pad: SDL game-controller events → button changes.
#include "velkor/daemon/pad.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "velkor/daemon/pad_battery.hpp"
#include "velkor/output.hpp"

namespace velkor::daemon {

// Maps each SDL button to its name by position, so SDL's A, B, X and Y become south, east, west
// and north; an SDL button missing from the table yields no change in `button`.
const std::array<std::pair<SDL_GameControllerButton, std::string_view>, 15> BUTTON_NAMES = {{
    {SDL_CONTROLLER_BUTTON_A, "south"},
    {SDL_CONTROLLER_BUTTON_B, "east"},
    {SDL_CONTROLLER_BUTTON_X, "west"},
    {SDL_CONTROLLER_BUTTON_Y, "north"},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "l1"},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "r1"},
    {SDL_CONTROLLER_BUTTON_BACK, "back"},
    {SDL_CONTROLLER_BUTTON_START, "start"},
    {SDL_CONTROLLER_BUTTON_GUIDE, "guide"},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, "l3"},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, "r3"},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, "up"},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, "down"},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, "left"},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, "right"},
}};

// is_nintendo matches these as substrings of the lower-cased controller name, so "Nintendo Switch
// Pro Controller" matches on its first fragment.
const std::array<std::string_view, 5> NINTENDO_NAMES = {"nintendo", "pro controller", "joy-con",
                                                        "joycon", "switch"};

namespace {

// `name` as a Nintendo controller's label shows it.
std::string_view nintendo_label(std::string_view name) {
  // Searches the two swap pairs; any name not listed, such as "north" or "l1", comes back
  // unchanged.
  for (const auto& [from, to] : NINTENDO_SWAP)
    if (from == name) return to;
  return name;
}

}  // namespace

// Each setenv must come before SDL reads its hints at initialisation. A video driver the user
// already set is kept (overwrite 0), while the other three are forced (overwrite 1): events arrive
// while no window has focus, buttons stay named by position, and SDL installs no signal handlers
// of its own, which leaves SIGTERM, SIGHUP and SIGINT to the daemon's asio signal_set.
void set_sdl_hints() {
  ::setenv("SDL_VIDEODRIVER", "dummy", /*overwrite=*/0);
  ::setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
  ::setenv("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0", 1);
  ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  set_udev_hint();
  set_hidapi_hints();
}

void set_hidapi_hints() {
  if (::getenv("SDL_JOYSTICK_HIDAPI") != nullptr) return;
  for (const char* hint : KERNEL_DRIVEN_PADS) ::setenv(hint, "0", /*overwrite=*/0);
}

void set_udev_hint(const char* udev_control) {
  if (::access(udev_control, F_OK) != 0) {
    ::setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", /*overwrite=*/0);
  }
}

namespace {

bool is_nintendo(std::string_view name) {
  // Copies the name so it can be lower-cased; each char goes through unsigned char because
  // std::tolower is undefined for negative values other than EOF.
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view fragment : NINTENDO_NAMES) {
    if (lower.find(fragment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

Pad::Pad(bool labels) : nintendo_labels(labels) {
  set_sdl_hints();
  // SDL_Init(0) starts only SDL's core, and the game-controller subsystem is then added on its
  // own; either failure throws with SDL_GetError's text, so no Pad exists without a running
  // subsystem.
  if (SDL_Init(0) != 0 || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    throw std::runtime_error(std::string("SDL could not start: ") + SDL_GetError());
  }
}

Pad::~Pad() {
  // Closes each handle through its deleter while the subsystem the controllers belong to is still
  // running.
  controllers_.clear();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

Pad::Changes Pad::poll() {
  SDL_PumpEvents();
  // With no buffer, SDL_PeepEvents counts the queued events without taking
  // them: those, and no later ones, belong to this poll.
  const int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
  // A negative count (an SDL error) is taken as no events, so that poll yields nothing.
  events_left_ = queued > 0 ? queued : 0;
  return Changes(this);
}

std::optional<ButtonChange> Pad::next_change() {
  // Reads one event at a time until one yields a change or this poll's count runs out. Device and
  // right-stick events yield none, so several events may be read for one change; events queued
  // after the poll began stay for the next poll.
  while (pending_.empty() && events_left_ > 0) {
    SDL_Event event;
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) {
      // When a read returns no event, the poll ends early instead of counting on events that are
      // not there.
      events_left_ = 0;
      break;
    }
    --events_left_;
    handle(event);
  }
  if (pending_.empty()) return std::nullopt;
  // Changes leave first in, first out, so one event's changes keep their order.
  ButtonChange change = std::move(pending_.front());
  pending_.pop_front();
  return change;
}

bool Pad::axis_pressed(std::string_view name) const {
  auto it = axis_state.find(name);
  return it != axis_state.end() && it->second;
}

void Pad::handle(const SDL_Event& event) {
  // Only these five event types lead anywhere; any other event still counts against the poll and
  // is dropped.
  switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
      added(event.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      removed(event.cdevice.which);
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      button(event.cbutton.which, event.cbutton.button, event.type == SDL_CONTROLLERBUTTONDOWN);
      break;
    case SDL_CONTROLLERAXISMOTION:
      axis(event.caxis.axis, event.caxis.value);
      break;
    default:
      break;
  }
}

void Pad::added(int device_index) {
  // The handle owns the opened controller from here on: an early return closes it through the
  // deleter, and moving it into controllers_ keeps it open until removal.
  ControllerHandle handle(SDL_GameControllerOpen(device_index));
  if (!handle) {
    // A device that vanished or that SDL cannot open: skip it and go on
    // reading the others.
    write_line(std::string(LINE_PREFIX) + "controller skipped: cannot open device " +
               std::to_string(device_index) + ": " + SDL_GetError());
    return;
  }
  const char* name = SDL_GameControllerName(handle.get());
  if (name == nullptr) {
    write_line(std::string(LINE_PREFIX) + "controller skipped: device " +
               std::to_string(device_index) + " has no name");
    return;
  }
  // Controllers are keyed by joystick instance id, which is the id that later button and removal
  // events carry, not by the device index that the added event gives.
  const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(handle.get()));
  const std::string shown(name);
  controllers_[id] = std::move(handle);
  if (nintendo_labels && is_nintendo(shown)) nintendo_.insert(id);
  write_line(std::string(LINE_PREFIX) + "connected: " + shown);
  // Looked up again through controllers_ because `handle` was moved from; a null path skips the
  // battery line.
  const char* path = SDL_JoystickPath(SDL_GameControllerGetJoystick(controllers_[id].get()));
  if (report_battery && path != nullptr) {
    if (std::optional<std::string> line = pad_battery_line(path)) write_line(*line);
  }
}

void Pad::removed(SDL_JoystickID id) {
  std::string name = "?";
  auto it = controllers_.find(id);
  if (it != controllers_.end()) {
    // The name is read before erase, since erasing closes the controller; an id that was never
    // opened reports "?".
    const char* stored = SDL_GameControllerName(it->second.get());
    name = stored != nullptr ? stored : "?";
    controllers_.erase(it);
  }
  nintendo_.erase(id);
  write_line(std::string(LINE_PREFIX) + "controller disconnected: " + name);
}

void Pad::button(SDL_JoystickID id, Uint8 sdl_button, bool pressed) {
  // Checks the 15 pairs in turn, and an SDL button not in the table returns without a change. The
  // swap depends on which controller sent the event: SDL's A (south) from a controller in
  // nintendo_ is pushed as "east".
  for (const auto& [sdl, name] : BUTTON_NAMES) {
    if (sdl != sdl_button) continue;
    std::string_view shown = nintendo_.contains(id) ? nintendo_label(name) : name;
    pending_.push_back({std::string(shown), pressed});
    return;
  }
}

// Axis events are handled without a controller id, so the trigger and stick buttons and values are
// shared by all open controllers.
void Pad::axis(Uint8 sdl_axis, int value) {
  switch (sdl_axis) {
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
      // Triggers count up from 0: above 16000 presses and below 8000 releases, while values in
      // between keep the state. For example, 17000 presses l2, 12000 keeps it down, and 7000 lets
      // it up.
      edge("l2", value > TRIGGER_THRESHOLD, value < TRIGGER_THRESHOLD / 2);
      break;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
      edge("r2", value > TRIGGER_THRESHOLD, value < TRIGGER_THRESHOLD / 2);
      break;
    // Only stored; the right stick's vertical value makes no button change.
    case SDL_CONTROLLER_AXIS_RIGHTY:
      right_y = value;
      break;
    case SDL_CONTROLLER_AXIS_LEFTY:
      left_tilt.y = std::abs(value);
      // Up is negative on SDL's y axis: -25000 presses stick_up, -15000 keeps it pressed, and
      // -5000 (above -10000) releases it. stick_down mirrors this with positive values.
      edge("stick_up", (value < -STICK_THRESHOLD), (value > -STICK_RELEASE));
      edge("stick_down", value > STICK_THRESHOLD, value < STICK_RELEASE);
      break;
    case SDL_CONTROLLER_AXIS_LEFTX:
      left_tilt.x = std::abs(value);
      edge("stick_left", (value < -STICK_THRESHOLD), (value > -STICK_RELEASE));
      edge("stick_right", value > STICK_THRESHOLD, value < STICK_RELEASE);
      break;
    default:
      break;
  }
}

// Pushes a change only on a transition: `on` counts only while the name is up and `off` only while
// it is down, so repeated motion past a threshold yields a single press. The gap between the two
// thresholds keeps a value that hovers near one of them from toggling.
void Pad::edge(std::string_view name, bool on, bool off) {
  const bool pressed = axis_pressed(name);
  if (!pressed && on) {
    axis_state.insert_or_assign(std::string(name), true);
    pending_.push_back({std::string(name), true});
  } else if (pressed && off) {
    axis_state.insert_or_assign(std::string(name), false);
    pending_.push_back({std::string(name), false});
  }
}

}  // namespace velkor::daemon
