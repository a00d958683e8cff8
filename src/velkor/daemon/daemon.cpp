// The daemon's entry and its lock.
#include "velkor/daemon/daemon.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "velkor/daemon/debug.hpp"
#include "velkor/daemon/normal_mode.hpp"
#include "velkor/daemon/test_mode.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings/settings_error.hpp"

namespace velkor::daemon {
namespace fs = std::filesystem;

// flock ties the lock to this open descriptor, so the kernel releases it when the descriptor
// closes or the process ends.
UniqueFd single_instance() {
  const fs::path& lock_path = paths().LOCK_PATH;
  fs::create_directories(lock_path.parent_path());
  UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    throw std::runtime_error("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  }
  // LOCK_NB makes flock fail at once with EWOULDBLOCK when another process holds the lock; EINTR
  // only retries.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      write_error_line(ALREADY_RUNNING);
      // Exits here, so the catches in `main` never see this case.
      std::exit(1);
    }
    throw std::runtime_error("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
  }
  return fd;
}

namespace {

// Only `_exit` is called, which may run in a signal handler; it skips atexit handlers and stream
// flushes.
extern "C" void quit_quietly(int) { ::_exit(0); }

bool has_argument(std::span<char* const> args, std::string_view wanted) {
  for (const char* arg : args) {
    if (arg != nullptr && wanted == arg) return true;
  }
  return false;
}

}  // namespace

int main(std::span<char* const> args) {
  const bool test = has_argument(args, "--test");
  try {
    // Called before either mode, so an error it throws reaches the catches below.
    paths();
    if (test) {
      // Ctrl-C ends the controller test quietly with status 0.
      std::signal(SIGINT, quit_quietly);
      test_mode();
    }
    // Kept in a named variable, so the lock stays held until `normal_mode` returns; a discarded
    // result would close the descriptor and release the lock at once.
    UniqueFd lock = single_instance();
    return normal_mode();
  } catch (const SettingsError& error) {
    // The parser's own words for the log, then what the user reads.
    if (!error.detail().empty())
      write_error_line(std::string(SETTINGS_LINE_PREFIX) + error.detail());
    write_error_line(std::string(LINE_PREFIX) + "error: " + error.what());
    return 1;
  } catch (const std::exception& error) {
    write_error_line(std::string(LINE_PREFIX) + "error: " + error.what());
    return 1;
  }
}

}  // namespace velkor::daemon
