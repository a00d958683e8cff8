// Helper programs: output read through pipes with poll until a deadline. A
// program's end is watched without collecting it (`Child::wait_ended`) until
// the decision to kill its group is made: while the leader is not collected,
// its process group id cannot be reused, so the kill reaches our group and
// no other.
#include "velkor/desktop/run_program.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace velkor::desktop {

namespace {

using Clock = std::chrono::steady_clock;

SpawnOptions helper_options() {
  SpawnOptions options;
  options.group = SpawnOptions::Group::own_session;
  options.input = SpawnOptions::Input::null;
  options.search_path = true;
  return options;
}

}  // namespace

ProgramResult run_with_limit(const std::vector<std::string>& argv, double limit_seconds) {
  const Clock::time_point deadline =
      Clock::now() +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit_seconds));
  SpawnOptions options = helper_options();
  options.output = SpawnOptions::Output::separate;
  const std::shared_ptr<Child> child = spawn(argv, options);

  ProgramResult result;
  pollfd entries[2] = {{child->output(), POLLIN, 0}, {child->error_output(), POLLIN, 0}};
  std::string* buffers[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const int ready = ::poll(entries, 2, static_cast<int>(left) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(entries[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        buffers[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        entries[i].fd = -1;
        --open_count;
      }
    }
  }
  const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
  if (open_count > 0 || !child->wait_ended(left)) {
    // Every member of the group goes, even when the leader has ended and a
    // process it left behind still holds the output open.
    child->signal_group(SIGKILL);
    child->wait();
    result.timed_out = true;
    return result;
  }
  result.status = child->wait();
  return result;
}

void launch(const std::vector<std::string>& argv) {
  SpawnOptions options = helper_options();
  options.output = SpawnOptions::Output::discard;
  options.reap = SpawnOptions::Reap::background;
  spawn(argv, options);
}

}  // namespace velkor::desktop
