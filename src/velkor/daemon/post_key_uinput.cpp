// post_key through uinput: a virtual keyboard made once through
// /dev/uinput, whose keys the kernel hands to every program that reads
// keyboards (the compositor of a Wayland session, the console). The macOS
// virtual key code is mapped to the evdev key of the same physical key of a
// US keyboard through the table of post_key_table.cpp. A new keyboard holds
// its keys back for a moment instead of making the daemon wait.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>

#include "velkor/daemon/monotonic.hpp"
#include "velkor/daemon/post_key.hpp"
#include "velkor/daemon/post_key_table.hpp"
#include "velkor/unique_fd.hpp"

namespace velkor::daemon {
namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("cannot post a key through " + std::string(UINPUT_PATH) + ": " + what +
                            ": " + std::strerror(errno));
}

// The virtual keyboard, with every key of the table.
UniqueFd make_keyboard() {
  UniqueFd fd(::open(UINPUT_PATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw std::runtime_error(uinput_open_error(errno));
  if (::ioctl(fd.get(), UI_SET_EVBIT, EV_KEY) < 0) throw failure("UI_SET_EVBIT");
  for (const KnownKey& key : known_keys()) {
    if (::ioctl(fd.get(), UI_SET_KEYBIT, key.evdev) < 0) throw failure("UI_SET_KEYBIT");
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0x1d50;
  setup.id.product = 0x6190;
  setup.id.version = 1;
  std::strncpy(setup.name, VIRTUAL_KEYBOARD_NAME, UINPUT_MAX_NAME_SIZE - 1);
  if (::ioctl(fd.get(), UI_DEV_SETUP, &setup) < 0) throw failure("UI_DEV_SETUP");
  if (::ioctl(fd.get(), UI_DEV_CREATE) < 0) throw failure("UI_DEV_CREATE");
  return fd;
}

// The keyboard, once made, and the keys it holds back until `settled_at`:
// the programs that read keyboards open a new device when they hear of it,
// and a key written before that reaches none of them.
struct Keyboard {
  UniqueFd fd;
  double settled_at = 0.0;
  std::deque<std::pair<unsigned short, bool>> held;
};

Keyboard& keyboard() {
  static Keyboard k;
  return k;
}

void write_key(Keyboard& k, unsigned short key, bool down) {
  input_event events[2] = {};
  events[0].type = EV_KEY;
  events[0].code = key;
  events[0].value = down ? 1 : 0;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  if (::write(k.fd.get(), events, sizeof events) != static_cast<ssize_t>(sizeof events)) {
    const std::runtime_error error = failure("writing a key");
    k.fd.reset();  // the next key makes the keyboard again
    k.held.clear();
    throw error;
  }
}

}  // namespace

std::string uinput_open_error(int error) {
  std::string text = std::string(UINPUT_PATH) + " cannot be opened (" + std::strerror(error) + ")";
  if (error == ENOENT || error == ENODEV || error == ENXIO)
    return text + ": the uinput module is not loaded (sudo modprobe uinput)";
  if (error == EACCES || error == EPERM)
    return text + ": this user may not make a virtual keyboard; the udev rule in the README " +
           "(KERNEL==\"uinput\", TAG+=\"uaccess\") grants it, then log in again";
  return text;
}

void post_key_uinput(int key_code, bool down) {
  const std::optional<unsigned short> key = evdev_key_for(key_code);
  if (!key) throw std::runtime_error("key code " + std::to_string(key_code) + " has no evdev key");
  Keyboard& k = keyboard();
  if (!k.fd) {
    k.fd = make_keyboard();
    k.settled_at = monotonic_seconds() + KEYBOARD_SETTLE_SECONDS;
  }
  if (!k.held.empty() || monotonic_seconds() < k.settled_at) {
    k.held.emplace_back(*key, down);
    return;
  }
  write_key(k, *key, down);
}

std::optional<double> posted_keys_due() {
  const Keyboard& k = keyboard();
  if (k.held.empty()) return std::nullopt;
  return k.settled_at;
}

void flush_posted_keys() {
  Keyboard& k = keyboard();
  if (k.held.empty() || monotonic_seconds() < k.settled_at) return;
  while (!k.held.empty()) {
    const auto [key, down] = k.held.front();
    k.held.pop_front();
    write_key(k, key, down);
  }
}

}  // namespace velkor::daemon
