// Real input devices for the kernel tier, made through /dev/uinput: the
// kernel gives each one an evdev node (/dev/input/eventN) that SDL opens
// like any USB controller's.
//
// UinputPad: a game controller with the buttons and axes SDL's evdev backend
// maps on its own (BTN_SOUTH..., ABS_X/Y/RX/RY, ABS_Z/RZ triggers, HAT0),
// named by SDL's names ("a", "leftx", "dpleft"), and rumble motors
// (EV_FF, FF_RUMBLE): a thread of the pad answers the kernel's effect uploads
// and erasures, as a driver does, and keeps every effect played. It can be
// unplugged and plugged in again (a new device each time).
//
// EvdevReader: reads key events from the evdev node of a device found by
// name, for what others make (the daemon's virtual keyboard).
//
// Thread: one thread at a time (`rumbles` any); the pad's own thread only
// answers the kernel. Needs /dev/uinput (root in the guest).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velkor::test {

class UinputPad {
 public:
  // Plugs the pad in (see plug). Throws std::runtime_error when /dev/uinput
  // cannot make it.
  explicit UinputPad(std::string name = "Brisel Uinput Pad", bool plugged = true);
  ~UinputPad();
  UinputPad(const UinputPad&) = delete;
  UinputPad& operator=(const UinputPad&) = delete;

  // Makes the device and waits until its node exists in /dev/input; does
  // nothing while plugged.
  void plug();
  // Removes the device (its node goes); does nothing while unplugged.
  void unplug();
  bool plugged() const { return fd_ >= 0; }

  // Presses or releases a button by SDL's name: a b x y back guide start
  // leftstick rightstick leftshoulder rightshoulder, or the d-pad's dpup
  // dpdown dpleft dpright (the hat).
  void button(std::string_view name, bool down);
  // Sets an axis by SDL's name to a controller value: −32768..32767 for
  // leftx lefty rightx righty, 0..32767 for lefttrigger righttrigger.
  void axis(std::string_view name, int value);
  // A press and a release of `name`.
  void tap(std::string_view name);

  // The device's evdev node, e.g. /dev/input/event3; empty while unplugged.
  const std::string& node() const { return node_; }
  const std::string& name() const { return name_; }

  // One rumble effect played (started) on the pad: the effect's magnitudes
  // as last uploaded, and when the play came. SDL stops a rumble by playing
  // an effect of magnitude 0.
  struct Rumble {
    int strong = 0;
    int weak = 0;
    std::chrono::steady_clock::time_point at;
    bool felt() const { return strong > 0 || weak > 0; }
  };
  // Every effect played since the pad was made. Thread: any.
  std::vector<Rumble> rumbles() const;
  // How many of them could be felt.
  size_t felt() const;
  // Returns once the pad's thread has taken in every event the kernel gave
  // the pad before the call: a play that a program wrote before it said so
  // on its output is then among `rumbles`. Throws std::runtime_error when
  // the thread does not answer within a minute. Nothing to do unplugged.
  void settle();

 private:
  void emit(int type, int code, int value);
  struct Effects;
  // Answers the kernel's requests on `fd` until `stop` is readable; each
  // byte on `settle` is acknowledged once what `fd` holds is taken in.
  static void answer(int fd, int stop, int settle, std::shared_ptr<Effects> effects);

  std::string name_;
  int fd_ = -1;
  std::string node_;
  std::shared_ptr<Effects> effects_;
  int stop_[2] = {-1, -1};
  int settle_[2] = {-1, -1};
  std::thread answering_;
};

// The evdev node (/dev/input/eventN) of the input device named `name`, once
// it exists; empty when none appears within `timeout`.
std::string wait_for_node(std::string_view name,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

class EvdevReader {
 public:
  // Opens `node` for reading. Throws std::runtime_error when it cannot.
  explicit EvdevReader(const std::string& node);
  ~EvdevReader();
  EvdevReader(const EvdevReader&) = delete;
  EvdevReader& operator=(const EvdevReader&) = delete;

  struct Key {
    int code;
    int value;  // 1 down, 0 up, 2 autorepeat
    bool operator==(const Key&) const = default;
  };
  // The next key event, or none when no key event comes within `timeout`.
  std::optional<Key> next_key(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  int fd_ = -1;
};

}  // namespace velkor::test
