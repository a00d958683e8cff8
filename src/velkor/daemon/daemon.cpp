// The daemon's entry, its lock, the parent check and the controller test.
#include "velkor/daemon/daemon.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "velkor/daemon/actions.hpp"
#include "velkor/daemon/controller_watch.hpp"
#include "velkor/daemon/normal_mode.hpp"
#include "velkor/daemon/pad.hpp"
#include "velkor/daemon/parent_watch.hpp"
#include "velkor/daemon/pass_wait.hpp"
#include "velkor/daemon/scroll.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings.hpp"
#include "velkor/settings_error.hpp"

namespace velkor::daemon {
namespace fs = std::filesystem;

UniqueFd single_instance() {
  const fs::path& lock_path = paths().LOCK_PATH;
  fs::create_directories(lock_path.parent_path());
  UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    throw std::runtime_error("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      write_error_line(ALREADY_RUNNING);
      std::exit(1);
    }
    throw std::runtime_error("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
  }
  return fd;
}

int read_parent_pid() {
  const char* value = std::getenv("VELKOR_PARENT_PID");
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0' || pid < 0 || pid > 0x7fffffff) {
    throw std::runtime_error(std::string("VELKOR_PARENT_PID is not a process id: ") + value);
  }
  return static_cast<int>(pid);
}

bool parent_gone(int parent_pid) { return parent_pid != 0 && ::getppid() != parent_pid; }

bool DEBUG() {
  static const bool debug = [] {
    const char* value = std::getenv("VELKOR_DEBUG");
    return value != nullptr && *value != '\0';
  }();
  return debug;
}

std::string test_line(std::string_view button, bool pressed) {
  std::string line(button);
  if (line.size() < 12) line.resize(12, ' ');
  line += pressed ? " down" : " up";
  return line;
}

StickDirection stick_direction(int right_y) {
  if (right_y < -SCROLL_DEADZONE) return StickDirection::kUp;
  if (right_y > SCROLL_DEADZONE) return StickDirection::kDown;
  return StickDirection::kCentred;
}

namespace {

std::string_view rstick_name(StickDirection direction) {
  return direction == StickDirection::kUp ? "rstick_up" : "rstick_down";
}

}  // namespace

std::vector<std::string> rstick_lines(StickDirection last, StickDirection now) {
  std::vector<std::string> lines;
  if (now == last) return lines;
  if (last != StickDirection::kCentred) lines.push_back(test_line(rstick_name(last), false));
  if (now != StickDirection::kCentred) lines.push_back(test_line(rstick_name(now), true));
  return lines;
}

namespace {

extern "C" void quit_quietly(int) { ::_exit(0); }

// The controller test's passes: on each controller event, at most one
// every TEST_PASS_SECONDS; every TEST_PASS_SECONDS while a controller
// without a device node is connected.
asio::awaitable<void> test_passes(Pad& pad, const ParentWatch& parent) {
  PassWait wait(co_await asio::this_coro::executor);
  ControllerWatch controllers(wait);
  StickDirection last = StickDirection::kCentred;
  bool first_pass = true;
  for (;;) {
    if ((first_pass || !parent.tells_end()) && parent.gone()) std::exit(0);
    first_pass = false;
    for (const ButtonChange& change : pad.poll())
      write_line(test_line(change.button, change.pressed));
    const StickDirection now = stick_direction(pad.right_y);
    for (const std::string& line : rstick_lines(last, now)) write_line(line);
    last = now;
    controllers.follow(pad);
    PassPlan plan;
    plan.last_pass_end = monotonic_seconds();
    plan.gap = TEST_PASS_SECONDS;
    controllers.plan(plan);
    co_await wait.until(next_pass_at(plan), plan.last_pass_end + TEST_PASS_SECONDS);
  }
}

[[noreturn]] void test_mode() {
  const Settings settings = load_config();
  Pad pad(settings.boolean("nintendo_labels"));
  asio::io_context io;
  ParentWatch parent(io.get_executor(), read_parent_pid());
  write_line(TEST_BANNER);
  if (parent.tells_end()) {
    // Ends the test the moment its parent ends, even while it sleeps.
    asio::co_spawn(
        io,
        [&parent]() -> asio::awaitable<void> {
          co_await parent.wait_gone();
          std::exit(0);
        },
        asio::detached);
  }
  asio::co_spawn(io, test_passes(pad, parent), [](const std::exception_ptr& error) {
    if (error) std::rethrow_exception(error);
  });
  io.run();
  // The passes never end; only an error thrown out of them gets here.
  std::abort();
}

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
    paths();
    DEBUG();
    if (test) {
      // Ctrl-C ends the controller test quietly with status 0.
      std::signal(SIGINT, quit_quietly);
      test_mode();
    }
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
