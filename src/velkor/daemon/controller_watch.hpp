// What tells the daemon's loop that a controller may have something to
// say, so that the loop can sleep while none has:
// - the device node of each open controller, opened here only as a
//   readiness source: the kernel gives every open file its own copy of the
//   events, which this watch reads and throws away; SDL still reads and maps
//   its own;
// - the system's hot-plug notices, the ones SDL itself follows: a udev
//   monitor for input devices when udev runs, else inotify on /dev/input;
// - events that another thread puts into SDL's queue (a virtual controller
//   attached by another thread of the process), through an SDL event watch.
// A controller without a device node to wait on (a virtual one, or one that
// SDL drives through HIDAPI) makes the loop keep passing at its gap; so does
// a hot-plug notice of a controller's node until SDL has caught up with it
// (PendingHotplugs); with no hot-plug notices and no controller, the loop
// looks for one now and then (see PassPlan).
//
// Thread and loop: the thread that runs the Pad and the PassWait.
#pragma once

#include <SDL.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "velkor/daemon/hotplug_notices.hpp"
#include "velkor/daemon/pad.hpp"
#include "velkor/daemon/pass_wait.hpp"
#include "velkor/unique_fd.hpp"

namespace velkor::daemon {

class ControllerWatch {
 public:
  using Clock = std::function<double()>;

  // Opens the hot-plug watch this system has (none is no error) and
  // registers it with `wait`, which must outlive the ControllerWatch. Must
  // be built on the loop's thread, after SDL was started (the Pad). `clock`
  // gives monotonic seconds (none: the steady clock).
  explicit ControllerWatch(PassWait& wait, Clock clock = {});
  ~ControllerWatch();
  ControllerWatch(const ControllerWatch&) = delete;
  ControllerWatch& operator=(const ControllerWatch&) = delete;

  // Follows the pad's open controllers after a poll: watches the node of
  // each new one, lets go of the removed ones; and drops the hot-plug
  // notices that SDL's list of joysticks now agrees with.
  void follow(const Pad& pad);

  // A hot-plug of a controller's node, as the watch read it; the loop keeps
  // passing until SDL agrees or the patience ends.
  void notice(HotplugNotice notice) { pending_.notice(std::move(notice), clock_()); }

  // Whether a controller is open.
  bool connected() const { return !nodes_.empty() || !without_node_.empty(); }
  // Whether an open controller has no device node to wait on.
  bool without_node() const { return !without_node_.empty(); }
  // Whether the system tells of hot-plugs.
  bool hotplug_watched() const { return hotplug_ != nullptr; }

  // What the loop's PassPlan takes from the controllers.
  void plan(PassPlan& plan) const {
    plan.without_node = without_node() || added_;
    plan.poll_hotplug = !connected() && !hotplug_watched();
    plan.hotplug_pending = !pending_.empty();
  }

 private:
  struct Hotplug;
  void add(SDL_JoystickID id, SDL_GameController* controller);
  // The device paths of the joysticks SDL lists now, with the event nodes
  // of the HID device of each one listed by its hidraw node.
  static std::set<std::string, std::less<>> sdl_joystick_paths();
  static int on_event(void* self, SDL_Event* event);

  PassWait& wait_;
  Clock clock_;
  std::unique_ptr<Hotplug> hotplug_;
  PendingHotplugs pending_;
  std::map<SDL_JoystickID, UniqueFd> nodes_;
  std::set<SDL_JoystickID> without_node_;
  // Nodes whose reading failed for good (the device went away); the next
  // `follow` closes them.
  std::set<SDL_JoystickID> failed_;
  // Whether the last `follow` opened a node. What the controller sent
  // between SDL opening it and this watch opening its own copy sits in
  // SDL's buffer alone and would wake nobody: one more pass reads it.
  bool added_ = false;
  // Written by the SDL event watch when another thread queues an event.
  UniqueFd queued_;
  std::thread::id loop_thread_;
};

}  // namespace velkor::daemon
