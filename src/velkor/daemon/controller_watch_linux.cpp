// ControllerWatch on Linux: evdev device nodes, a libudev monitor or
// inotify on /dev/input.
#include <fcntl.h>
#include <libudev.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velkor/daemon/controller_watch.hpp"
#include "velkor/daemon/monotonic.hpp"
#include "velkor/daemon/pad_sysfs.hpp"

namespace velkor::daemon {
namespace {

// Reads everything pending on a non-blocking descriptor and throws it away.
// False when the descriptor failed for good.
bool drain_fd(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

struct ControllerWatch::Hotplug {
  struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  };

  // A udev monitor for the `input` subsystem when udev runs, else inotify
  // on /dev/input; null when there is neither.
  static std::unique_ptr<Hotplug> open() {
    auto watch = std::make_unique<Hotplug>();
    if (::access(UDEV_CONTROL, F_OK) == 0 && watch->open_udev()) return watch;
    if (watch->open_inotify()) return watch;
    return nullptr;
  }

  bool open_udev() {
    context.reset(udev_new());
    if (!context) return false;
    monitor.reset(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "input", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0) {
      monitor.reset();
      return false;
    }
    // libudev opens its socket non-blocking and close-on-exec.
    fd = udev_monitor_get_fd(monitor.get());
    return fd >= 0;
  }

  bool open_inotify() {
    inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) return false;
    // The changes SDL's own inotify watch reacts to.
    if (::inotify_add_watch(inotify.get(), "/dev/input",
                            IN_CREATE | IN_DELETE | IN_MOVE | IN_ATTRIB) < 0) {
      inotify.reset();
      return false;
    }
    fd = inotify.get();
    return true;
  }

  // Reads every pending message and hands each notice about a controller's
  // node to `notice`. False when the watch failed for good.
  template <typename Notice>
  bool drain(const Notice& notice) {
    if (monitor) {
      while (udev_device* device = udev_monitor_receive_device(monitor.get())) {
        const char* action = udev_device_get_action(device);
        if (auto found =
                udev_notice(action != nullptr ? action : "", udev_device_get_devnode(device),
                            udev_device_get_property_value(device, "ID_INPUT"),
                            udev_device_get_property_value(device, "ID_INPUT_JOYSTICK")))
          notice(std::move(*found));
        udev_device_unref(device);
      }
      return true;
    }
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(n);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) {
          if (auto found = inotify_notice(event->name, event->mask)) notice(std::move(*found));
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  std::unique_ptr<udev, UdevDeleter> context;
  std::unique_ptr<udev_monitor, UdevDeleter> monitor;
  UniqueFd inotify;
  int fd = -1;
};

ControllerWatch::ControllerWatch(PassWait& wait, Clock clock)
    : wait_(wait),
      clock_(clock ? std::move(clock) : Clock(monotonic_seconds)),
      hotplug_(Hotplug::open()),
      loop_thread_(std::this_thread::get_id()) {
  if (hotplug_ && !wait_.watch(hotplug_->fd, [this] {
        return hotplug_->drain([this](HotplugNotice found) { notice(std::move(found)); });
      })) {
    hotplug_.reset();
  }
  queued_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (queued_ && wait_.watch(queued_.get(), [this] { return drain_fd(queued_.get()); })) {
    SDL_AddEventWatch(&ControllerWatch::on_event, this);
  } else {
    queued_.reset();
  }
}

ControllerWatch::~ControllerWatch() {
  if (queued_) {
    // Once removed, the watch runs no more: SDL calls it under the lock
    // that removing it takes.
    SDL_DelEventWatch(&ControllerWatch::on_event, this);
    wait_.unwatch(queued_.get());
  }
  for (const auto& [id, fd] : nodes_) wait_.unwatch(fd.get());
  if (hotplug_) wait_.unwatch(hotplug_->fd);
}

// Runs on whichever thread queues an SDL event. Events the loop's own pump
// queues need no wake-up: the pass that pumped reads them.
int ControllerWatch::on_event(void* self, SDL_Event*) {
  auto* watch = static_cast<ControllerWatch*>(self);
  if (std::this_thread::get_id() != watch->loop_thread_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(watch->queued_.get(), &one, sizeof one);
  }
  return 1;
}

void ControllerWatch::add(SDL_JoystickID id, SDL_GameController* controller) {
  const char* path = SDL_JoystickPath(SDL_GameControllerGetJoystick(controller));
  UniqueFd node;
  // Only SDL's event nodes count as a controller's node: a HIDAPI device's
  // node (hidraw) reports continuously on some controllers and stands for
  // two on a Joy-Con pair.
  if (path != nullptr && std::string_view(path).starts_with(INPUT_FOLDER)) {
    node.reset(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  if (!node) {
    without_node_.insert(id);
    return;
  }
  const int fd = node.get();
  const bool watched = wait_.watch(fd, [this, id, fd] {
    if (drain_fd(fd)) return true;
    failed_.insert(id);
    return false;
  });
  if (!watched) {
    without_node_.insert(id);
    return;
  }
  nodes_.emplace(id, std::move(node));
  added_ = true;
}

void ControllerWatch::follow(const Pad& pad) {
  added_ = false;
  const auto& open = pad.controllers();
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (open.contains(it->first) && !failed_.contains(it->first)) {
      ++it;
      continue;
    }
    wait_.unwatch(it->second.get());
    // A node that failed while SDL still holds its controller: wait on it
    // no more, and pass at the gap until SDL lets it go.
    if (open.contains(it->first)) without_node_.insert(it->first);
    it = nodes_.erase(it);
  }
  failed_.clear();
  std::erase_if(without_node_, [&](SDL_JoystickID id) { return !open.contains(id); });
  for (const auto& [id, controller] : open) {
    if (!nodes_.contains(id) && !without_node_.contains(id)) add(id, controller.get());
  }
  if (!pending_.empty()) pending_.settle(sdl_joystick_paths(), clock_());
}

std::set<std::string, std::less<>> ControllerWatch::sdl_joystick_paths() {
  std::set<std::string, std::less<>> paths;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    const char* path = SDL_JoystickPathForIndex(i);
    if (path == nullptr) continue;
    paths.emplace(path);
    // A pad SDL drives through HIDAPI is listed by its hidraw node, never by
    // the event nodes its kernel driver made: those count as listed, so that
    // their notices settle as soon as SDL has the pad.
    if (std::string_view(path).starts_with(INPUT_FOLDER)) continue;
    if (const auto device = hid_device_folder(path)) {
      for (std::string& node : hid_event_nodes(*device)) paths.insert(std::move(node));
    }
  }
  return paths;
}

}  // namespace velkor::daemon
