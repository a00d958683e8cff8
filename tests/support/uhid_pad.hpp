// Real pads for the kernel tier, made through /dev/uhid: the pad's own HID
// device, with its report descriptor and ids, so that the kernel's driver
// for that pad (hid-playstation for a DualSense) binds to it and makes what
// a real pad gets: the evdev nodes, a hidraw node, force feedback, the
// lightbar's LEDs and a battery (power_supply).
//
// UhidPad: a DualSense, over USB or Bluetooth. It answers the feature
// reports the driver and SDL ask for (pairing address, firmware,
// calibration), streams its input report every 4 ms while the device is
// open, as the pad does (buttons, sticks, triggers, battery and charging in
// the status byte), and keeps every output report it receives (motors,
// lightbar). Written from the pad's public report layouts.
//
// Thread: one thread at a time drives the pad (`outputs` any); the pad's
// own thread answers the kernel and streams. Needs /dev/uhid (root in the
// guest).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velkor::test {

class UhidPad {
 public:
  enum class Bus { usb, bluetooth };
  enum class Charge { discharging, charging, full };

  // Plugs the pad in (see plug). `serial` tells pads apart: the driver
  // refuses a second pad with the same address. Throws std::runtime_error
  // when /dev/uhid cannot make it.
  explicit UhidPad(Bus bus = Bus::usb, int serial = 1, bool plugged = true);
  ~UhidPad();
  UhidPad(const UhidPad&) = delete;
  UhidPad& operator=(const UhidPad&) = delete;

  // Makes the device and waits until the driver has made its gamepad's
  // evdev node and its hidraw node; does nothing while plugged. Throws
  // std::runtime_error when they do not come within 20 s.
  void plug();
  // Removes the device (its nodes go); does nothing while unplugged.
  void unplug();
  bool plugged() const { return fd_ >= 0; }

  // Presses or releases a button by SDL's name: a b x y back guide start
  // leftstick rightstick leftshoulder rightshoulder dpup dpdown dpleft
  // dpright.
  void button(std::string_view name, bool down);
  // Sets an axis by SDL's name to a controller value: −32768..32767 for
  // leftx lefty rightx righty, 0..32767 for lefttrigger righttrigger.
  void axis(std::string_view name, int value);
  void tap(std::string_view name);
  // The battery as the status byte tells it: `percent` in tens (the pad
  // reports 0–10), and whether it charges.
  void battery(int percent, Charge charge);

  // The name SDL gives the pad.
  static std::string name() { return "PS5 Controller"; }
  // The pad's address as the driver writes it ("a0:55:44:33:22:01").
  std::string address() const;
  // While plugged: the gamepad's evdev node, the hidraw node, and the
  // battery's folder under /sys/class/power_supply.
  const std::string& node() const { return node_; }
  const std::string& hidraw() const { return hidraw_; }
  std::string power_supply() const;

  // One output report received: what it set. `motors`: the report sets
  // the motors (strong is the left, low-frequency one); `light`: it sets
  // the lightbar's colour.
  struct Output {
    bool motors = false;
    int strong = 0;
    int weak = 0;
    bool light = false;
    uint8_t red = 0, green = 0, blue = 0;
    std::chrono::steady_clock::time_point at;
    bool felt() const { return motors && (strong > 0 || weak > 0); }
  };
  // Every output report since the pad was made. Thread: any.
  std::vector<Output> outputs() const;
  // How many of them set the motors going.
  size_t felt() const;
  // The lightbar's last colour set, as 0xRRGGBB; none yet: -1.
  long light() const;
  // Returns once the pad's thread has taken in every output report the
  // kernel had for it before the call. Throws std::runtime_error when the
  // thread does not answer within a minute. Nothing to do unplugged.
  void settle();

 private:
  struct Shared;
  // Sends the current input report (the state's lock held by the caller).
  static void send_state(Shared& shared);
  static void run(std::shared_ptr<Shared> shared, int stop, int settle);

  Bus bus_;
  int serial_;
  int fd_ = -1;
  std::string node_;
  std::string hidraw_;
  std::shared_ptr<Shared> shared_;
  int stop_[2] = {-1, -1};
  int settle_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace velkor::test
