// The controller reader: turns SDL's game-controller events into button
// changes named by position (south, east, l2, stick_up, ...). It opens every
// controller SDL reports, swaps south and east on Nintendo controllers, makes
// buttons of the triggers and the left stick with hysteresis, keeps the right
// stick's vertical value and the left stick's tilt, and writes a line when a
// controller connects or disconnects.
//
// Thread: the thread that built the Pad (and so initialised SDL) is the only
// one that may call it.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace velkor::daemon {

// A button name and whether it went down (true) or up (false).
struct ButtonChange {
  std::string button;
  bool pressed = false;
  bool operator==(const ButtonChange&) const = default;
};

inline constexpr int TRIGGER_THRESHOLD = 16000;
inline constexpr int STICK_THRESHOLD = 20000;
inline constexpr int STICK_RELEASE = 10000;

// SDL button → button name; SDL buttons not listed have no name.
extern const std::array<std::pair<SDL_GameControllerButton, std::string_view>, 15> BUTTON_NAMES;
// Lower-case fragments of the names of Nintendo controllers.
extern const std::array<std::string_view, 5> NINTENDO_NAMES;
// `south` ↔ `east` on Nintendo controllers; every other name stays.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> NINTENDO_SWAP = {
    {{"south", "east"}, {"east", "south"}}};

// Puts SDL's hints into this process's environment. Must run before SDL is
// initialised; the Pad constructor calls it too.
void set_sdl_hints();

// The socket udev's daemon keeps while it runs.
inline constexpr const char* UDEV_CONTROL = "/run/udev/control";

// Where no udev daemon runs (no `udev_control`: containers, minimal systems)
// SDL would follow hot-plugs through a udev monitor that nobody feeds and
// never see a controller plugged in later. There SDL_JOYSTICK_DISABLE_UDEV=1
// makes it watch /dev/input with inotify, as ControllerWatch does. A value
// already in the environment (the user's) is kept. Part of set_sdl_hints.
void set_udev_hint(const char* udev_control = UDEV_CONTROL);

// SDL's hints that turn its HIDAPI off for the pads whose kernel driver
// makes them whole (DualShock 4, DualSense, Switch Pro: evdev node, rumble,
// battery). Where the user may open hidraw (Steam's udev rules) SDL would
// read these pads raw, waking the loop at every report (128 a second
// measured with a DualSense, presses lost); through the driver the loop
// sleeps at rest. Only the daemon's own SDL takes them: games keep theirs.
inline constexpr std::array<const char*, 3> KERNEL_DRIVEN_PADS = {
    "SDL_JOYSTICK_HIDAPI_PS4", "SDL_JOYSTICK_HIDAPI_PS5", "SDL_JOYSTICK_HIDAPI_SWITCH"};

// Sets KERNEL_DRIVEN_PADS to 0, each unless the user's environment sets it,
// and none when it sets SDL_JOYSTICK_HIDAPI (the user's word for every pad).
// Part of set_sdl_hints.
void set_hidapi_hints();

// The magnitudes of the left stick's last horizontal and vertical values.
struct Tilt {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

class Pad {
 public:
  // Sets the SDL hints and starts SDL's game-controller subsystem. Throws
  // std::runtime_error with SDL's message when SDL cannot start.
  explicit Pad(bool nintendo_labels = true);
  ~Pad();
  Pad(const Pad&) = delete;
  Pad& operator=(const Pad&) = delete;

  class Changes;

  // The button changes of the events queued when the call begins, in event
  // order, one at a time: an event is read only when the consumer asks for
  // the next change, so lines the consumer writes for one change come before
  // the line of a later connection. Never waits.
  Changes poll();

  // The next change of the current poll, or none when its events are done.
  std::optional<ButtonChange> next_change();

  // Whether a name made from an axis is pressed; an unknown name is not.
  bool axis_pressed(std::string_view name) const;

  const bool nintendo_labels;
  // Whether a connect is followed by the pad's battery line, when its
  // driver reports a battery (the normal mode's; the controller test's
  // lines stay the presses).
  bool report_battery = false;
  // Raw value of the last right-stick vertical event.
  std::int32_t right_y = 0;
  Tilt left_tilt;
  std::map<std::string, bool, std::less<>> axis_state;

 private:
  struct CloseController {
    void operator()(SDL_GameController* c) const { SDL_GameControllerClose(c); }
  };
  using ControllerHandle = std::unique_ptr<SDL_GameController, CloseController>;

  void handle(const SDL_Event& event);
  void added(int device_index);
  void removed(SDL_JoystickID id);
  void button(SDL_JoystickID id, Uint8 sdl_button, bool pressed);
  void axis(Uint8 sdl_axis, int value);
  void edge(std::string_view name, bool on, bool off);

  std::map<SDL_JoystickID, ControllerHandle> controllers_;
  std::set<SDL_JoystickID> nintendo_;
  std::deque<ButtonChange> pending_;  // changes of the event being read
  int events_left_ = 0;               // events of the current poll not yet read

 public:
  // Read-only views of the open controllers and the swapped ones.
  const std::map<SDL_JoystickID, ControllerHandle>& controllers() const { return controllers_; }
  const std::set<SDL_JoystickID>& nintendo() const { return nintendo_; }
};

// An input range over the changes of one poll: `for (auto c : pad.poll())`.
class Pad::Changes {
 public:
  struct End {};
  class Iterator {
   public:
    explicit Iterator(Pad* pad) : pad_(pad) { advance(); }
    const ButtonChange& operator*() const { return *current_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    bool operator==(End) const { return !current_.has_value(); }

   private:
    void advance() { current_ = pad_->next_change(); }
    Pad* pad_;
    std::optional<ButtonChange> current_;
  };

  explicit Changes(Pad* pad) : pad_(pad) {}
  Iterator begin() { return Iterator(pad_); }
  End end() { return {}; }

 private:
  Pad* pad_;
};

}  // namespace velkor::daemon
