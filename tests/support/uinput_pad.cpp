/*
 * Builds a game controller through /dev/uinput, drives it by SDL's names and records the rumble
 * the kernel passes it. plug declares the key, absolute-axis and force-feedback capabilities from
 * the tables below, creates the device, waits for its event node, then starts the answering
 * thread. That thread shares one Effects with the pad: it completes effect uploads and erasures
 * and appends each played effect under the mutex. settle and the thread count asks against
 * acknowledgements over a pipe, and unplug stops the thread through a second pipe. EvdevReader and
 * wait_for_node read nodes that other programs make.
 */
#include "support/uinput_pad.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace velkor::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SDL's button names → evdev codes, as SDL's evdev backend maps a pad it
// has no mapping for (BTN_X and BTN_Y for x and y, unless the vendor is Sony).
constexpr std::pair<std::string_view, int> BUTTONS[] = {
    {"a", BTN_A},
    {"b", BTN_B},
    {"x", BTN_X},
    {"y", BTN_Y},
    {"back", BTN_SELECT},
    {"guide", BTN_MODE},
    {"start", BTN_START},
    {"leftstick", BTN_THUMBL},
    {"rightstick", BTN_THUMBR},
    {"leftshoulder", BTN_TL},
    {"rightshoulder", BTN_TR},
};
// One absolute axis and the raw range plug declares for it; a minimum of 0 marks a trigger, whose
// controller value axis() rescales onto min..max.
struct Axis {
  std::string_view name;
  int code;
  int min, max;
};
// The hat axes are listed so plug declares them; the d-pad drives them through HAT.
constexpr Axis AXES[] = {
    {"leftx", ABS_X, -32768, 32767},   {"lefty", ABS_Y, -32768, 32767},
    {"rightx", ABS_RX, -32768, 32767}, {"righty", ABS_RY, -32768, 32767},
    {"lefttrigger", ABS_Z, 0, 255},    {"righttrigger", ABS_RZ, 0, 255},
    {"hatx", ABS_HAT0X, -1, 1},        {"haty", ABS_HAT0Y, -1, 1},
};
// The d-pad as the hat: axis and value.
struct Hat {
  std::string_view name;
  int code;
  int value;
};
// dpup and dpdown share ABS_HAT0Y (dpleft and dpright share ABS_HAT0X), so releasing either writes
// 0 and also clears the other.
constexpr Hat HAT[] = {{"dpup", ABS_HAT0Y, -1},
                       {"dpdown", ABS_HAT0Y, 1},
                       {"dpleft", ABS_HAT0X, -1},
                       {"dpright", ABS_HAT0X, 1}};

// Callers that fail without a negative return pass -1 to reuse the errno message.
void check(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Yields an empty line when the file cannot be read, so such a device never matches a non-empty
// name.
std::string read_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The eventN child of an input device's sysfs folder.
std::string event_node(const fs::path& device) {
  // The error code keeps a folder that is not there yet, or gone, from throwing; the loop then
  // finds nothing and the result is empty.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(device, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("event")) return "/dev/input/" + name;
  }
  return "";
}

}  // namespace

// Held by both the pad and its thread through shared_ptr, so the thread can still use it while it
// ends; every field is read and written under `mutex`.
struct UinputPad::Effects {
  mutable std::mutex mutex;
  // Keyed by effect id, so a play after a re-upload under the same id reads the newer magnitudes.
  std::map<int, ff_effect> uploaded;  // by effect id
  std::vector<Rumble> played;
  std::condition_variable settled_more;
  // settle waits until `settled` reaches the count its own call made here; the thread adds to
  // `settled` the bytes it took from the settle pipe.
  uint64_t settles_asked = 0;  // by the test's thread
  uint64_t settled = 0;        // by the pad's thread
};

UinputPad::UinputPad(std::string name, bool plugged)
    : name_(std::move(name)), effects_(std::make_shared<Effects>()) {
  if (plugged) plug();
}

std::vector<UinputPad::Rumble> UinputPad::rumbles() const {
  std::lock_guard lock(effects_->mutex);
  return effects_->played;
}

// Counts over one copy taken under the lock, so the result matches a single moment.
size_t UinputPad::felt() const {
  size_t n = 0;
  for (const Rumble& r : rumbles()) n += r.felt() ? 1 : 0;
  return n;
}

// Example: the third call takes asked = 3 and writes one byte; the thread reads it, drains the
// device, raises `settled` to 3 and notifies, ending the wait.
void UinputPad::settle() {
  if (fd_ < 0) return;
  uint64_t asked = 0;
  {
    std::lock_guard lock(effects_->mutex);
    asked = ++effects_->settles_asked;
  }
  // The count is raised before the byte is written, so the acknowledgement of this byte can never
  // be missing from `asked`.
  check(::write(settle_[1], "s", 1) == 1 ? 0 : -1, "write to the pad's thread");
  std::unique_lock lock(effects_->mutex);
  if (!effects_->settled_more.wait_for(lock, 60s, [&] { return effects_->settled >= asked; }))
    throw std::runtime_error("the pad's thread did not settle");
}

// Blocks in poll with no timeout; the device fd, the stop pipe and the settle pipe all wake it.
void UinputPad::answer(int fd, int stop, int settle, std::shared_ptr<Effects> effects) {
  for (;;) {
    pollfd p[3] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}, {settle, POLLIN, 0}};
    if (::poll(p, 3, -1) < 0 && errno != EINTR) return;
    // unplug closes the stop pipe's write end, which makes this end readable at end of file, so
    // the thread returns before the device is destroyed.
    if (p[1].revents != 0) return;
    // A settle asked for is acknowledged after the events below are taken
    // in: they were read after the ask, so they hold all that came before it.
    char asks[16];
    // At most 16 asks are taken per round; any left keep the pipe readable and are acknowledged
    // next round.
    const ssize_t asked = p[2].revents != 0 ? ::read(settle, asks, sizeof asks) : 0;
    input_event event{};
    // The device fd is non-blocking, so this drain ends once the kernel has nothing more queued.
    while (::read(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
      // The request id comes in the event's value; BEGIN fetches the effect, retval 0 accepts it
      // and END lets the uploading program's ioctl return.
      if (event.type == EV_UINPUT && event.code == UI_FF_UPLOAD) {
        uinput_ff_upload upload{};
        upload.request_id = static_cast<__u32>(event.value);
        if (::ioctl(fd, UI_BEGIN_FF_UPLOAD, &upload) != 0) continue;
        {
          std::lock_guard lock(effects->mutex);
          effects->uploaded[upload.effect.id] = upload.effect;
        }
        upload.retval = 0;
        ::ioctl(fd, UI_END_FF_UPLOAD, &upload);
      } else if (event.type == EV_UINPUT && event.code == UI_FF_ERASE) {
        uinput_ff_erase erase{};
        erase.request_id = static_cast<__u32>(event.value);
        if (::ioctl(fd, UI_BEGIN_FF_ERASE, &erase) != 0) continue;
        erase.retval = 0;
        ::ioctl(fd, UI_END_FF_ERASE, &erase);
      } else if (event.type == EV_FF && event.value > 0) {
        std::lock_guard lock(effects->mutex);
        Rumble rumble{.at = std::chrono::steady_clock::now()};
        // An id with no upload on record leaves both magnitudes 0, which felt() counts as not
        // felt.
        if (auto it = effects->uploaded.find(event.code); it != effects->uploaded.end()) {
          rumble.strong = it->second.u.rumble.strong_magnitude;
          rumble.weak = it->second.u.rumble.weak_magnitude;
        }
        effects->played.push_back(rumble);
      }
    }
    // Acknowledged only after the drain, so everything queued before the ask is already in
    // `played`.
    if (asked > 0) {
      std::lock_guard lock(effects->mutex);
      effects->settled += static_cast<uint64_t>(asked);
      effects->settled_more.notify_all();
    }
  }
}

UinputPad::~UinputPad() { unplug(); }

void UinputPad::plug() {
  if (fd_ >= 0) return;
  // Non-blocking so the answering thread's drain loop ends instead of waiting.
  const int fd = ::open("/dev/uinput", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  check(fd, "open /dev/uinput");
  try {
    // Every capability must be set before UI_DEV_SETUP and UI_DEV_CREATE.
    check(::ioctl(fd, UI_SET_EVBIT, EV_KEY), "UI_SET_EVBIT");
    check(::ioctl(fd, UI_SET_EVBIT, EV_ABS), "UI_SET_EVBIT");
    check(::ioctl(fd, UI_SET_EVBIT, EV_FF), "UI_SET_EVBIT");
    check(::ioctl(fd, UI_SET_FFBIT, FF_RUMBLE), "UI_SET_FFBIT");
    for (const auto& [button, code] : BUTTONS) check(::ioctl(fd, UI_SET_KEYBIT, code), "KEYBIT");
    for (const Axis& axis : AXES) {
      check(::ioctl(fd, UI_SET_ABSBIT, axis.code), "UI_SET_ABSBIT");
      uinput_abs_setup setup{};
      setup.code = static_cast<__u16>(axis.code);
      setup.absinfo.minimum = axis.min;
      setup.absinfo.maximum = axis.max;
      check(::ioctl(fd, UI_ABS_SETUP, &setup), "UI_ABS_SETUP");
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1d50;  // openmoko's community vendor id: no quirks in SDL
    // A product of its own for each name: SDL keeps the mapping it made for
    // a pad by vendor and product, name included, and would show the first
    // pad's name for a second one.
    setup.id.product = static_cast<__u16>(0x6100 + std::hash<std::string>()(name_) % 0x100);
    setup.id.version = 1;
    // Lets the kernel hold up to 16 uploaded effects for the device at once.
    setup.ff_effects_max = 16;
    // At most 79 characters are copied into the zeroed setup, so the name stays NUL-terminated.
    std::strncpy(setup.name, name_.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    check(::ioctl(fd, UI_DEV_SETUP, &setup), "UI_DEV_SETUP");
    check(::ioctl(fd, UI_DEV_CREATE), "UI_DEV_CREATE");
    char sysname[64] = {};
    // The kernel's name for the device (inputN), which locates its sysfs folder.
    check(::ioctl(fd, UI_GET_SYSNAME(sizeof sysname), sysname), "UI_GET_SYSNAME");
    const fs::path device = fs::path("/sys/devices/virtual/input") / sysname;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Checks every 5 ms until the event node exists in /dev, not only in sysfs.
    for (;;) {
      node_ = event_node(device);
      if (!node_.empty() && fs::exists(node_)) break;
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("no evdev node appeared for " + device.string());
      std::this_thread::sleep_for(5ms);
    }
    // The kernel's requests are answered before anyone can open the node
    // and upload an effect.
    check(::pipe2(stop_, O_CLOEXEC), "pipe");
    check(::pipe2(settle_, O_CLOEXEC), "pipe");
    answering_ = std::thread(answer, fd, stop_[0], settle_[0], effects_);
  } catch (...) {
    ::close(fd);
    // Closing the fd destroys a device already created.
    node_.clear();
    throw;
  }
  // fd_ is set only after everything succeeded, so plugged() stays false after a throw.
  fd_ = fd;
}

void UinputPad::unplug() {
  if (fd_ < 0) return;
  // Requests that come after the answering thread ends are failed by the
  // device's removal.
  ::close(stop_[1]);
  // The thread is joined before the fd is destroyed and closed, so it never reads a closed fd.
  answering_.join();
  ::close(stop_[0]);
  stop_[0] = stop_[1] = -1;
  ::close(settle_[0]);
  ::close(settle_[1]);
  settle_[0] = settle_[1] = -1;
  ::ioctl(fd_, UI_DEV_DESTROY);
  ::close(fd_);
  fd_ = -1;
  node_.clear();
}

// Each change goes out with its own SYN_REPORT in one write, so readers see it as a complete
// report.
void UinputPad::emit(int type, int code, int value) {
  if (fd_ < 0) throw std::runtime_error("the pad is unplugged");
  input_event events[2] = {};
  events[0].type = static_cast<__u16>(type);
  events[0].code = static_cast<__u16>(code);
  events[0].value = value;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
  const ssize_t n = ::write(fd_, events, sizeof events);
  if (n != static_cast<ssize_t>(sizeof events)) check(-1, "write to uinput");
}

void UinputPad::button(std::string_view name, bool down) {
  for (const auto& [button, code] : BUTTONS) {
    if (button == name) return emit(EV_KEY, code, down ? 1 : 0);
  }
  for (const Hat& hat : HAT) {
    if (hat.name == name) return emit(EV_ABS, hat.code, down ? hat.value : 0);
  }
  throw std::runtime_error("no button " + std::string(name));
}

void UinputPad::axis(std::string_view name, int value) {
  for (const Axis& axis : AXES) {
    if (axis.name != name) continue;
    // Triggers: controller value 0..32767 onto the raw range.
    if (axis.min == 0)
      value = static_cast<int>((static_cast<long>(value) * axis.max + 16383) / 32767);
    return emit(EV_ABS, axis.code, value);
  }
  throw std::runtime_error("no axis " + std::string(name));
}

void UinputPad::tap(std::string_view name) {
  button(name, true);
  button(name, false);
}

// Scans every device under /sys/class/input by its name file each round, sleeping 10 ms between
// rounds.
std::string wait_for_node(std::string_view name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/input", ec)) {
      if (read_line(entry.path() / "name") != name) continue;
      const std::string node = event_node(entry.path());
      if (!node.empty() && fs::exists(node)) return node;
    }
    if (std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(10ms);
  }
}

EvdevReader::EvdevReader(const std::string& node)
    : fd_(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  check(fd_, ("open " + node).c_str());
}

EvdevReader::~EvdevReader() { ::close(fd_); }

// Non-key events such as SYN are skipped without ending the wait; the poll waits only for the time
// left.
std::optional<EvdevReader::Key> EvdevReader::next_key(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    input_event event{};
    const ssize_t n = ::read(fd_, &event, sizeof event);
    if (n == static_cast<ssize_t>(sizeof event)) {
      if (event.type == EV_KEY) return Key{event.code, event.value};
      continue;
    }
    // Any read error besides EAGAIN and EINTR returns none at once.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

}  // namespace velkor::test
