/*
 * Emulates a DualSense pad through Linux's /dev/uhid. plug creates a kernel HID device from this
 * file's descriptor and starts a thread that answers the driver's feature requests, records output
 * reports, and resends the input state every 4 ms while the device is open. It then searches sysfs
 * for the event and hidraw nodes. button, axis and battery change the state under the Shared mutex
 * and send a report at once. settle waits until the thread has drained pending events. Shared
 * survives unplug, so a later plug resumes the same state and outputs.
 */
#include "support/uhid_pad.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace velkor::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint16_t SONY = 0x054c;
constexpr uint16_t DUALSENSE = 0x0ce6;
// The HID versions SDL's mappings know for this pad, over each bus.
constexpr uint16_t USB_VERSION = 0x0111;
constexpr uint16_t BLUETOOTH_VERSION = 0x0100;
constexpr const char* HID_NAME = "Sony Interactive Entertainment Wireless Controller";

// Report ids and sizes (report id included).
constexpr uint8_t USB_INPUT = 0x01, USB_OUTPUT = 0x02, BT_REPORT = 0x31;
constexpr size_t USB_INPUT_SIZE = 64, BT_INPUT_SIZE = 78, USB_OUTPUT_SIZE = 48;
constexpr uint8_t CALIBRATION = 0x05, PAIRING = 0x09, FIRMWARE = 0x20;
constexpr size_t CALIBRATION_SIZE = 41, PAIRING_SIZE = 20, FIRMWARE_SIZE = 64;
// The seeds of the CRC-32 that ends each Bluetooth report: the byte that
// heads it on the air (input, output, feature).
constexpr uint8_t CRC_INPUT = 0xa1, CRC_FEATURE = 0xa3;

// Offsets in the state that both buses share (after the report's header).
constexpr size_t LEFT_X = 0, TRIGGER_L = 4, TRIGGER_R = 5, BUTTONS = 7, STATUS = 52;
// Offsets in the effects that both buses share.
constexpr size_t FLAGS0 = 0, FLAGS1 = 1, MOTOR_RIGHT = 2, MOTOR_LEFT = 3, LIGHT_RED = 44;

// Buttons: byte of the state's buttons, and bit.
struct Button {
  std::string_view name;
  size_t byte;
  uint8_t bit;
};
constexpr Button BUTTON_BITS[] = {
    {"x", 0, 0x10},
    {"a", 0, 0x20},
    {"b", 0, 0x40},
    {"y", 0, 0x80},
    {"leftshoulder", 1, 0x01},
    {"rightshoulder", 1, 0x02},
    {"back", 1, 0x10},
    {"start", 1, 0x20},
    {"leftstick", 1, 0x40},
    {"rightstick", 1, 0x80},
    {"guide", 2, 0x01},
};
// The d-pad is a hat in the low nibble of the first buttons byte: 0 up,
// clockwise to 7 up-left, 8 none.
constexpr std::string_view DPAD[] = {"dpup", "dpright", "dpdown", "dpleft"};
// The order matters: a stick's index here is added to LEFT_X to find its state byte.
constexpr std::string_view AXES[] = {"leftx", "lefty", "rightx", "righty"};

// The report descriptor: an application collection of the gamepad with
// each report as opaque bytes; the driver reads the reports itself.
std::vector<uint8_t> descriptor(UhidPad::Bus bus) {
  std::vector<uint8_t> d{0x05, 0x01, 0x09, 0x05, 0xa1, 0x01,  // gamepad, application
                         0x06, 0x00, 0xff,                    // vendor page
                         0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08};
  // Each report gets its own usage, counting up from 0x20.
  uint8_t usage = 0x20;
  auto report = [&](uint8_t id, size_t size, uint8_t kind) {
    // The size includes the report id, which is not part of the payload, so a 64-byte USB input
    // report declares 63 bytes.
    const uint8_t count = static_cast<uint8_t>(size - 1);
    d.insert(d.end(), {0x85, id, 0x09, usage++, 0x95, count, kind, 0x02});
  };
  constexpr uint8_t INPUT = 0x81, OUTPUT = 0x91, FEATURE = 0xb1;
  if (bus == UhidPad::Bus::usb) {
    report(USB_INPUT, USB_INPUT_SIZE, INPUT);
    report(USB_OUTPUT, USB_OUTPUT_SIZE, OUTPUT);
  } else {
    report(0x01, 10, INPUT);  // the short report a pad sends before it is asked for more
    report(BT_REPORT, BT_INPUT_SIZE, INPUT);
    report(BT_REPORT, BT_INPUT_SIZE, OUTPUT);
  }
  report(CALIBRATION, CALIBRATION_SIZE, FEATURE);
  report(PAIRING, PAIRING_SIZE, FEATURE);
  report(FIRMWARE, FIRMWARE_SIZE, FEATURE);
  d.push_back(0xc0);
  return d;
}

// Little-endian; a negative value is stored as its two's-complement bytes, so -8000 becomes 0xc0,
// 0xe0.
void put16(std::vector<uint8_t>& r, size_t at, int value) {
  r[at] = static_cast<uint8_t>(value & 0xff);
  r[at + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
}
void put32(std::vector<uint8_t>& r, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Ends a Bluetooth report with its CRC-32 over the seed and every byte before it.
void seal(std::vector<uint8_t>& r, uint8_t seed) {
  // The CRC starts with the seed byte, then covers every byte except the last four, which receive
  // the result in little-endian order.
  uLong crc = crc32(0, &seed, 1);
  crc = crc32(crc, r.data(), static_cast<uInt>(r.size() - 4));
  put32(r, r.size() - 4, static_cast<uint32_t>(crc));
}

// The serial is the only byte that varies, so pads with different serials (within 0 to 255) have
// different addresses.
std::array<uint8_t, 6> address_bytes(int serial) {
  return {static_cast<uint8_t>(serial), 0x22, 0x33, 0x44, 0x55, 0xa0};
}

std::string read_line(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Reads errno, so it must be called right after the failing system call.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_event(int fd, const uhid_event& event) {
  check(::write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event), "write /dev/uhid");
}

}  // namespace

// The run thread holds this through its own shared_ptr, so the data stays valid until that thread
// has been joined. The mutex guards state, sequence, open, outputs and the settle counters.
struct UhidPad::Shared {
  int fd = -1;
  Bus bus = Bus::usb;
  int serial = 1;
  mutable std::mutex mutex;
  // The state that both buses share (sticks, triggers, buttons, status).
  std::array<uint8_t, 63> state{};
  // Wraps after 255 because it is a byte; it goes into every input report sent.
  uint8_t sequence = 0;
  // Tracks the driver's UHID_OPEN/UHID_CLOSE; input reports go out only while it is true.
  bool open = false;
  std::vector<Output> outputs;
  std::condition_variable settled_more;
  // settle() takes a ticket from settles_asked and waits until the thread has raised settled to at
  // least that value.
  uint64_t settles_asked = 0;
  uint64_t settled = 0;

  // The feature report `id`, as the pad answers it; empty for one it has not.
  std::vector<uint8_t> feature(uint8_t id) const {
    // PAIRING carries the address at bytes 1 to 6, so the driver sees the same address as uniq and
    // address().
    std::vector<uint8_t> r;
    if (id == PAIRING) {
      r.assign(PAIRING_SIZE, 0);
      const auto address = address_bytes(serial);
      std::copy(address.begin(), address.end(), r.begin() + 1);
    } else if (id == FIRMWARE) {
      r.assign(FIRMWARE_SIZE, 0);
      put32(r, 24, 0x0614);      // hardware
      put32(r, 28, 0x0110002a);  // firmware
      put16(r, 44, 0x0224);      // update
    } else if (id == CALIBRATION) {
      r.assign(CALIBRATION_SIZE, 0);
      // Biases 0; gyro ranges ±8000 at speeds 540; accelerometer ±1 g.
      const int values[] = {0,   0,   0,    8000,  -8000, 8000,  -8000, 8000, -8000,
                            540, 540, 8192, -8192, 8192,  -8192, 8192,  -8192};
      for (size_t i = 0; i < std::size(values); ++i) put16(r, 1 + 2 * i, values[i]);
    } else {
      return r;
    }
    // Reports that have content get their id in byte 0; on Bluetooth the last four bytes then take
    // the CRC.
    r[0] = id;
    if (bus == Bus::bluetooth) seal(r, CRC_FEATURE);
    return r;
  }

  // An output report received: what its effects set.
  void take_output(const uint8_t* data, size_t size) {
    size_t at = 0;
    // Reports too short for their id's size are ignored, like reports with unknown ids.
    if (size >= USB_OUTPUT_SIZE && data[0] == USB_OUTPUT) {
      at = 1;
    } else if (size >= BT_INPUT_SIZE && data[0] == BT_REPORT) {
      // The driver's report has a sequence in the high nibble of byte 1 and
      // a tag before the effects; SDL's has its magic 0x02 there instead.
      at = (data[1] & 0x0f) == 0 ? 3 : 2;
    } else {
      return;
    }
    const uint8_t* e = data + at;
    // The effects are parsed outside the lock; only the append needs it.
    Output output{.at = std::chrono::steady_clock::now()};
    output.motors = (e[FLAGS0] & 0x03) != 0;
    output.strong = e[MOTOR_LEFT];
    output.weak = e[MOTOR_RIGHT];
    output.light = (e[FLAGS1] & 0x04) != 0;
    output.red = e[LIGHT_RED];
    output.green = e[LIGHT_RED + 1];
    output.blue = e[LIGHT_RED + 2];
    // The run thread calls take_output while a test may be reading outputs() at the same time.
    std::lock_guard lock(mutex);
    outputs.push_back(output);
  }
};

// An unplugged pad has no Shared yet, so outputs() stays empty until the first plug.
UhidPad::UhidPad(Bus bus, int serial, bool plugged) : bus_(bus), serial_(serial) {
  if (plugged) plug();
}

UhidPad::~UhidPad() { unplug(); }

// Prints the bytes in reverse order: serial 1 gives "a0:55:44:33:22:01". plug matches this text
// against HID_UNIQ, and power_supply uses it too.
std::string UhidPad::address() const {
  const auto a = address_bytes(serial_);
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[5], a[4], a[3], a[2], a[1],
                a[0]);
  return text;
}

std::string UhidPad::power_supply() const {
  return "/sys/class/power_supply/ps-controller-battery-" + address();
}

// Callers must hold shared.mutex: run, button, axis and battery all lock it before calling. The
// state occupies bytes 1 to 63 on USB and 2 to 64 on Bluetooth; the rest stays zero except for the
// CRC.
void UhidPad::send_state(Shared& shared) {
  std::vector<uint8_t> r;
  size_t at = 1;
  if (shared.bus == Bus::usb) {
    r.assign(USB_INPUT_SIZE, 0);
    r[0] = USB_INPUT;
  } else {
    r.assign(BT_INPUT_SIZE, 0);
    r[0] = BT_REPORT;
    at = 2;
  }
  std::copy(shared.state.begin(), shared.state.end(), r.begin() + static_cast<long>(at));
  r[at + 6] = shared.sequence++;
  if (shared.bus == Bus::bluetooth) seal(r, CRC_INPUT);
  uhid_event event{};
  event.type = UHID_INPUT2;
  event.u.input2.size = static_cast<uint16_t>(r.size());
  std::copy(r.begin(), r.end(), event.u.input2.data);
  // A write that fails means the device is going: the next plug starts anew.
  [[maybe_unused]] const ssize_t n = ::write(shared.fd, &event, sizeof event);
}

// stop and settle are the read ends of the two pipes. Closing stop's write end ends the loop, and
// each byte on settle is one settle() request.
void UhidPad::run(std::shared_ptr<Shared> shared, int stop, int settle) {
  constexpr auto PERIOD = 4ms;  // the pad's 250 reports a second
  auto next_report = std::chrono::steady_clock::now();
  for (;;) {
    // -1 makes poll wait with no limit while the device is closed, because no periodic report is
    // due.
    int timeout = -1;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            next_report - std::chrono::steady_clock::now());
        // Clamped at 0 so that an overdue report is sent without waiting.
        timeout = static_cast<int>(std::max<long>(0, left.count()));
      }
    }
    pollfd p[3] = {{shared->fd, POLLIN, 0}, {stop, POLLIN, 0}, {settle, POLLIN, 0}};
    // Any poll error except EINTR ends the thread.
    if (::poll(p, 3, timeout) < 0 && errno != EINTR) return;
    // A closed write end reports POLLHUP, which counts here as well.
    if (p[1].revents != 0) return;
    char asks[16];
    // Reads at most 16 requests per pass; any left over keep the pipe readable, so they are
    // credited on the next pass.
    const ssize_t asked = p[2].revents != 0 ? ::read(settle, asks, sizeof asks) : 0;
    uhid_event event{};
    // The fd is non-blocking, so this loop drains every queued kernel event and stops at EAGAIN.
    while (::read(shared->fd, &event, sizeof event) > 0) {
      if (event.type == UHID_OPEN || event.type == UHID_CLOSE) {
        std::lock_guard lock(shared->mutex);
        shared->open = event.type == UHID_OPEN;
      } else if (event.type == UHID_OUTPUT) {
        shared->take_output(event.u.output.data, event.u.output.size);
      } else if (event.type == UHID_GET_REPORT) {
        const std::vector<uint8_t> r = shared->feature(event.u.get_report.rnum);
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        // Feature ids the pad does not know are rejected with EIO.
        reply.u.get_report_reply.err = r.empty() ? EIO : 0;
        reply.u.get_report_reply.size = static_cast<uint16_t>(r.size());
        std::copy(r.begin(), r.end(), reply.u.get_report_reply.data);
        [[maybe_unused]] const ssize_t n = ::write(shared->fd, &reply, sizeof reply);
      } else if (event.type == UHID_SET_REPORT) {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        // Set reports are accepted without being looked at.
        [[maybe_unused]] const ssize_t n = ::write(shared->fd, &reply, sizeof reply);
      }
    }
    // Credited only after the drain, so when settle() returns, every event queued before its byte
    // was read has been handled.
    if (asked > 0) {
      std::lock_guard lock(shared->mutex);
      shared->settled += static_cast<uint64_t>(asked);
      shared->settled_more.notify_all();
    }
    std::lock_guard lock(shared->mutex);
    // Periodic report, sent in addition to the immediate reports from button, axis and battery.
    if (shared->open && std::chrono::steady_clock::now() >= next_report) {
      send_state(*shared);
      next_report = std::chrono::steady_clock::now() + PERIOD;
    }
  }
}

// Does nothing if already plugged. Throws if /dev/uhid, the pipes or the create write fail, or if
// no gamepad appears within 20 s.
void UhidPad::plug() {
  if (fd_ >= 0) return;
  auto shared = std::make_shared<Shared>();
  shared->bus = bus_;
  shared->serial = serial_;
  if (shared_) {
    // Plugged again: the same pad, in the state it was left in.
    shared->outputs = shared_->outputs;
    shared->state = shared_->state;
  } else {
    // Sticks centred, d-pad at rest, battery full and discharging.
    std::fill_n(shared->state.begin() + LEFT_X, 4, 0x80);
    // The low nibble 8 puts the d-pad hat at rest. 0x0a in STATUS is level 10 with charge state 0,
    // which battery(100, Charge::discharging) would also write.
    shared->state[BUTTONS] = 0x08;
    shared->state[STATUS] = 0x0a;
  }
  // O_NONBLOCK is required for run's drain loop to end.
  const int fd = ::open("/dev/uhid", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  check(fd >= 0, "open /dev/uhid");
  shared->fd = fd;
  try {
    check(::pipe2(stop_, O_CLOEXEC) == 0, "pipe");
    check(::pipe2(settle_, O_CLOEXEC) == 0, "pipe");
    uhid_event create{};
    create.type = UHID_CREATE2;
    auto& c = create.u.create2;
    std::snprintf(reinterpret_cast<char*>(c.name), sizeof c.name, "%s", HID_NAME);
    std::snprintf(reinterpret_cast<char*>(c.uniq), sizeof c.uniq, "%s", address().c_str());
    std::snprintf(reinterpret_cast<char*>(c.phys), sizeof c.phys, "brisel-uhid/%d", serial_);
    const std::vector<uint8_t> d = descriptor(bus_);
    c.rd_size = static_cast<uint16_t>(d.size());
    std::copy(d.begin(), d.end(), c.rd_data);
    c.bus = bus_ == Bus::usb ? BUS_USB : BUS_BLUETOOTH;
    c.vendor = SONY;
    c.product = DUALSENSE;
    c.version = bus_ == Bus::usb ? USB_VERSION : BLUETOOTH_VERSION;
    // The thread answers the driver's probe, which the kernel runs after
    // the write returns.
    thread_ = std::thread(run, shared, stop_[0], settle_[0]);
    write_event(fd, create);
  } catch (...) {
    if (thread_.joinable()) {
      ::close(stop_[1]);
      thread_.join();
    }
    ::close(fd);
    throw;
  }
  // fd_ and shared_ are set only after the device exists, so a failed create leaves the pad
  // unplugged.
  fd_ = fd;
  shared_ = shared;

  // The driver's device: the HID device of our address, its gamepad (the
  // input device named as the HID device) and its hidraw node.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls sysfs every 5 ms. The error_code makes missing folders produce no entries instead of
  // throwing.
  for (;;) {
    std::error_code ec;
    for (const auto& hid : fs::directory_iterator("/sys/bus/hid/devices", ec)) {
      std::ifstream uevent(hid.path() / "uevent");
      std::stringstream text;
      text << uevent.rdbuf();
      // Matches HID_UNIQ with its newline, so one address cannot match another that begins with
      // it.
      if (text.str().find("HID_UNIQ=" + address() + "\n") == std::string::npos) continue;
      for (const auto& raw : fs::directory_iterator(hid.path() / "hidraw", ec))
        hidraw_ = "/dev/" + raw.path().filename().string();
      for (const auto& input : fs::directory_iterator(hid.path() / "input", ec)) {
        if (read_line(input.path() / "name") != HID_NAME) continue;
        for (const auto& entry : fs::directory_iterator(input.path(), ec)) {
          const std::string name = entry.path().filename().string();
          if (name.starts_with("event")) node_ = "/dev/input/" + name;
        }
      }
    }
    // Both nodes must be found and must exist under /dev before the pad counts as plugged.
    if (!node_.empty() && !hidraw_.empty() && fs::exists(node_) && fs::exists(hidraw_)) return;
    if (std::chrono::steady_clock::now() > deadline) {
      // fd_ is already set here, so unplug takes down the thread and the device before the throw.
      unplug();
      throw std::runtime_error("the DualSense driver made no gamepad for " + address());
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Keeps shared_, so outputs() still works afterwards and the next plug restores the state.
void UhidPad::unplug() {
  if (fd_ < 0) return;
  ::close(stop_[1]);
  // Joined before the other pipe ends are closed, so the thread never polls a closed descriptor.
  thread_.join();
  ::close(stop_[0]);
  ::close(settle_[0]);
  ::close(settle_[1]);
  stop_[0] = stop_[1] = settle_[0] = settle_[1] = -1;
  uhid_event destroy{};
  destroy.type = UHID_DESTROY;
  // Destroying the device removes the kernel's HID, input and hidraw devices.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &destroy, sizeof destroy);
  ::close(fd_);
  fd_ = -1;
  node_.clear();
  hidraw_.clear();
}

// Names can be face buttons or d-pad directions. Throws for an unknown name or when unplugged.
void UhidPad::button(std::string_view name, bool down) {
  if (fd_ < 0) throw std::runtime_error("the pad is unplugged");
  std::lock_guard lock(shared_->mutex);
  uint8_t* buttons = &shared_->state[BUTTONS];
  bool found = false;
  for (const Button& b : BUTTON_BITS) {
    if (b.name != name) continue;
    buttons[b.byte] =
        static_cast<uint8_t>(down ? buttons[b.byte] | b.bit : buttons[b.byte] & ~b.bit);
    found = true;
  }
  for (size_t i = 0; i < std::size(DPAD); ++i) {
    if (DPAD[i] != name) continue;
    // Directions go to hat values 2*i: dpup 0, dpright 2, dpdown 4, dpleft 6. Any release sets 8,
    // and diagonals are never formed: dpup then dpright gives 2.
    buttons[0] = static_cast<uint8_t>((buttons[0] & 0xf0) | (down ? 2 * i : 8));
    found = true;
  }
  if (!found) throw std::runtime_error("no button " + std::string(name));
  // Sent at once, so the change does not wait up to 4 ms for the periodic report.
  send_state(*shared_);
}

void UhidPad::axis(std::string_view name, int value) {
  if (fd_ < 0) throw std::runtime_error("the pad is unplugged");
  std::lock_guard lock(shared_->mutex);
  uint8_t* s = shared_->state.data();
  const auto stick = std::find(std::begin(AXES), std::end(AXES), name);
  if (stick != std::end(AXES)) {
    // Maps -32768..32767 to a byte: -32768 gives 0, 0 gives 128, 32767 gives 255.
    s[LEFT_X + (stick - std::begin(AXES))] = static_cast<uint8_t>((value + 32768) >> 8);
  } else if (name == "lefttrigger" || name == "righttrigger") {
    const bool left = name == "lefttrigger";
    // Rounds 0..32767 to 0..255: 32767 gives 255, 16384 gives 128, and 1 gives 0.
    const auto raw = static_cast<uint8_t>((static_cast<long>(value) * 255 + 16383) / 32767);
    s[left ? TRIGGER_L : TRIGGER_R] = raw;
    const uint8_t bit = left ? 0x04 : 0x08;
    // The trigger's button bit follows its value: set for any nonzero byte, cleared at 0.
    s[BUTTONS + 1] = static_cast<uint8_t>(raw > 0 ? s[BUTTONS + 1] | bit : s[BUTTONS + 1] & ~bit);
  } else {
    throw std::runtime_error("no axis " + std::string(name));
  }
  send_state(*shared_);
}

// Both reports are sent straight away, with nothing between press and release.
void UhidPad::tap(std::string_view name) {
  button(name, true);
  button(name, false);
}

void UhidPad::battery(int percent, Charge charge) {
  if (fd_ < 0) throw std::runtime_error("the pad is unplugged");
  std::lock_guard lock(shared_->mutex);
  // Tens of percent clamped to 0..10: 57 gives 5, 120 gives 10.
  const int level = std::clamp(percent / 10, 0, 10);
  const int state = charge == Charge::charging ? 0x1 : charge == Charge::full ? 0x2 : 0x0;
  // Charge state in the high nibble, level in the low one: 57 while charging gives 0x15.
  shared_->state[STATUS] = static_cast<uint8_t>(state << 4 | level);
  send_state(*shared_);
}

std::vector<UhidPad::Output> UhidPad::outputs() const {
  if (!shared_) return {};
  std::lock_guard lock(shared_->mutex);
  return shared_->outputs;
}

// Counts the recorded outputs whose felt() is true.
size_t UhidPad::felt() const {
  size_t n = 0;
  for (const Output& o : outputs()) n += o.felt() ? 1 : 0;
  return n;
}

long UhidPad::light() const {
  long colour = -1;
  for (const Output& o : outputs()) {
    // The last output that sets the light wins, packed as 0xRRGGBB; -1 means none set it. Red 255,
    // green 0, blue 16 gives 0xff0010.
    if (o.light) colour = o.red << 16 | o.green << 8 | o.blue;
  }
  return colour;
}

// Returns at once when unplugged. Otherwise blocks until the thread has finished a pass that
// started after this call.
void UhidPad::settle() {
  if (fd_ < 0) return;
  uint64_t asked = 0;
  {
    std::lock_guard lock(shared_->mutex);
    // The ticket is taken before the byte is written, so the thread's credit can never run ahead
    // of the ticket.
    asked = ++shared_->settles_asked;
  }
  check(::write(settle_[1], "s", 1) == 1, "write to the pad's thread");
  std::unique_lock lock(shared_->mutex);
  // Throws if the thread has not credited this ticket within 60 s.
  if (!shared_->settled_more.wait_for(lock, 60s, [&] { return shared_->settled >= asked; }))
    throw std::runtime_error("the pad's thread did not settle");
}

}  // namespace velkor::test
