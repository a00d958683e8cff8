// A pad's lightbar as its kernel driver shows it: the multicolour LED class
// device under the pad's HID device (hid-playstation's `inputN:rgb:indicator`,
// hid-sony's), with its `multi_index` (the colours' order),
// `multi_intensity` and `brightness` files. Those files are root's unless a
// udev rule gives them to the user; a lightbar whose files the daemon may
// not write is none to it.
//
// Thread: any; reads and writes sysfs only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::daemon {

// What the two files hold, as their texts: the lightbar's own state.
struct LedState {
  std::string intensity;
  std::string brightness;
};

// The lightbar's folder of the controller whose SDL path is `path`, when
// the daemon may write its files; none otherwise.
std::optional<std::filesystem::path> writable_lightbar(std::string_view path);

// What the lightbar's files hold now; none when they cannot be read.
std::optional<LedState> read_led(const std::filesystem::path& folder);

// Writes `state` to the lightbar's files; false when a write fails.
bool write_led(const std::filesystem::path& folder, const LedState& state);

// The state that shows the colour `rgb` (0xRRGGBB) at full brightness, in
// the order `multi_index` gives ("red green blue"); none for an order
// without those three.
std::optional<LedState> led_colour(std::string_view multi_index, std::uint32_t rgb,
                                   std::string_view max_brightness);
// The same for the lightbar in `folder`, from its `multi_index` and
// `max_brightness` files; none when they cannot be read.
std::optional<LedState> led_colour(const std::filesystem::path& folder, std::uint32_t rgb);

}  // namespace velkor::daemon
