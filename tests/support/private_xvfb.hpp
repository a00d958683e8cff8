// PrivateXvfb: an X server of the test's own on a free display (Xvfb, with
// XTest), stopped when the object goes.
//
// Thread: the test's thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace velkor::test {

class PrivateXvfb {
 public:
  // Starts Xvfb and waits until it accepts connections. Throws
  // std::runtime_error when it does not start.
  PrivateXvfb();
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // The display's name, for DISPLAY (":5").
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace velkor::test
