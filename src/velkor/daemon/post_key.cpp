// post_key: the ways of posting a key, in the order the session calls for.
#include "velkor/daemon/post_key.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velkor::daemon {

std::array<KeyWay, 2> key_ways(const char* wayland_display) {
  if (wayland_display != nullptr && *wayland_display != '\0')
    return {KeyWay::kUinput, KeyWay::kXTest};
  return {KeyWay::kXTest, KeyWay::kUinput};
}

void post_key(int key_code, bool down) {
  // A code neither table knows is rejected here, so the error names the code once instead of
  // collecting a failure from each way.
  if (!evdev_key_for(key_code) && !platform_key_for(key_code))
    throw std::runtime_error("unknown key code " + std::to_string(key_code));
  std::string errors;
  for (const KeyWay way : key_ways(std::getenv("WAYLAND_DISPLAY"))) {
    try {
      if (way == KeyWay::kXTest)
        post_key_x11(key_code, down);
      else
        post_key_uinput(key_code, down);
      return;
    } catch (const std::runtime_error& error) {
      // Each way's failure text is kept, joined by "; ". If XTest fails with "A" and uinput with
      // "B", the result is "A; B". Exceptions other than std::runtime_error are not caught and end
      // the loop.
      errors += (errors.empty() ? "" : "; ") + std::string(error.what());
    }
  }
  // Reached only when every way threw.
  throw std::runtime_error(errors);
}

}  // namespace velkor::daemon
