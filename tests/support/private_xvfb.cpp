// PrivateXvfb: Xvfb on the display it picks itself (-displayfd).
#include "support/private_xvfb.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// The current environment, handed to Xvfb unchanged.
extern char** environ;

namespace velkor::test {

PrivateXvfb::PrivateXvfb() {
  int fds[2];
  // Both ends are close-on-exec; the dup2 copy at descriptor 3 is made without the flag, so only
  // it survives into Xvfb.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {
      const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>("3"),
      const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        const_cast<char*>("-screen"),
      const_cast<char*>("0"),         const_cast<char*>("320x200x24"), nullptr};
  const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  // With the parent's write end closed, read returns 0 once Xvfb exits without writing, so the
  // loop ends.
  char c;
  while (rc == 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  // A process that started but gave no number is stopped and reaped before throwing.
  if (rc != 0 || number.empty()) {
    if (rc == 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    throw std::runtime_error("Xvfb did not start");
  }
  // A number "5" becomes ":5".
  display_ = ":" + number;
}

PrivateXvfb::~PrivateXvfb() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace velkor::test
