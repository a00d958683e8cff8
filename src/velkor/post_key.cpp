// post_key: XTest where an X display takes the key, else uinput.
#include "velkor/post_key.hpp"

#include <stdexcept>
#include <string>

namespace velkor {

void post_key(int key_code, bool down) {
  if (!evdev_key_for(key_code) && !platform_key_for(key_code))
    throw std::runtime_error("unknown key code " + std::to_string(key_code));
  std::string x_error;
  try {
    post_key_x11(key_code, down);
    return;
  } catch (const std::runtime_error& error) {
    x_error = error.what();
  }
  try {
    post_key_uinput(key_code, down);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(x_error + "; " + error.what());
  }
}

}  // namespace velkor
