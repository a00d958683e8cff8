// Child records and line splitting.
// The exit is watched through a process descriptor (pidfd) where the kernel
// has one, so that a wait never touches a process id that was reused.
#include "velkor/desktop/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "velkor/utf8.hpp"

namespace velkor::desktop {
namespace {

// Exit 3 gives 3 and SIGKILL gives -9; any other status gives -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// FD_CLOEXEC keeps later children from inheriting the descriptor. When the kernel refuses the
// call, or the headers lack it, the result is empty and waits fall back to polling.
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return UniqueFd(static_cast<int>(fd));
  }
#endif
  return UniqueFd();
}

}  // namespace

// The descriptor is opened while the child is not yet reaped, so `pid` still names this child.
Child::Child(pid_t pid, UniqueFd output, UniqueFd error_output)
    : pid_(pid),
      output_(std::move(output)),
      error_output_(std::move(error_output)),
      pidfd_(open_pidfd(pid)) {}

// Callers hold `mutex_`. Once set, `code_` is returned without another `waitpid`. A result of 0
// means the child still runs and leaves `code_` empty.
std::optional<int> Child::collect_locked() {
  if (code_) return code_;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == pid_) {
    code_ = decode_status(status);
  } else if (result < 0) {
    // Nobody else in this process reaps our children; should someone have,
    // the child is gone and its status is lost.
    code_ = -1;
  }
  return code_;
}

std::optional<int> Child::exit_code() {
  std::lock_guard lock(mutex_);
  return collect_locked();
}

void Child::wait_exit(int timeout_ms) {
  // A process descriptor becomes readable when the process ends. `poll` with -1 blocks without
  // limit.
  if (pidfd_) {
    pollfd entry{pidfd_.get(), POLLIN, 0};
    while (::poll(&entry, 1, timeout_ms) < 0 && errno == EINTR) {
    }
    return;
  }
  // Without a process descriptor: look every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // `exited()` collects the exit, and a negative timeout ignores the deadline.
  while (!exited() && (timeout_ms < 0 || std::chrono::steady_clock::now() < deadline)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Child::wait() {
  for (;;) {
    if (std::optional<int> code = exit_code()) return *code;
    // `wait_exit` does not collect, so the loop returns through `exit_code`.
    wait_exit(-1);
  }
}

bool Child::wait_for(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (exited()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The remaining time is rounded down to milliseconds, and the extra millisecond keeps the wait
    // from ending just before the deadline. For example, 499.7 ms left waits 500 ms.
    wait_exit(static_cast<int>(left.count()) + 1);
  }
}

void Child::signal(int signal_number) {
  std::lock_guard lock(mutex_);
  // The check and the kill share the lock, so the exit cannot be collected in between.
  if (!collect_locked()) ::kill(pid_, signal_number);
}

bool Child::wait_ended(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (code_) return true;
      siginfo_t info{};
      // WNOWAIT leaves the ended child unreaped, which keeps its process id and group id reserved
      // for `signal_group`.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidfd_) {
      pollfd entry{pidfd_.get(), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(
          std::min(left + std::chrono::milliseconds(1), std::chrono::milliseconds(10)));
    }
  }
}

void Child::signal_group(int signal_number) {
  std::lock_guard lock(mutex_);
  // Only `code_` is checked, with no `waitpid`, so an ended but uncollected leader still holds the
  // group id while members that are still alive get the signal.
  if (!code_) ::kill(-pid_, signal_number);
}

void LineSplitter::feed(std::string_view bytes, const Emit& emit) {
  size_t i = 0;
  while (i < bytes.size()) {
    // `after_cr_` carries across calls, so a `\r` ending one chunk and a `\n` starting the next
    // make one line end. For example, "a\r" then "\nb" emits "a" and keeps "b".
    if (after_cr_ && bytes[i] == '\n') {
      after_cr_ = false;
      ++i;
      continue;
    }
    const size_t end = bytes.find_first_of("\r\n", i);
    const std::string_view text = bytes.substr(i, end == std::string_view::npos ? end : end - i);
    // `pending_` never exceeds `max_line_` between emits; `min` keeps `room` from going below 0.
    // With the default npos, nothing is ever cut.
    const size_t room = max_line_ - std::min(max_line_, pending_.size());
    if (text.size() > room) cut_ = true;
    pending_.append(text.substr(0, std::min(room, text.size())));
    // With no line end left in the chunk, the text waits in `pending_` for the next feed or
    // `finish`.
    if (end == std::string_view::npos) {
      after_cr_ = false;
      return;
    }
    after_cr_ = bytes[end] == '\r';
    emit_line(emit);
    i = end + 1;
  }
}

void LineSplitter::finish(const Emit& emit) {
  // An empty line whose bytes were all dropped still comes out, as the cut mark alone.
  if (!pending_.empty() || cut_) emit_line(emit);
  after_cr_ = false;
}

void LineSplitter::emit_line(const Emit& emit) {
  if (std::exchange(cut_, false)) {
    // Not inside a UTF-8 sequence: drop a partial character at the cut.
    size_t keep = pending_.size();
    size_t back = 0;
    // The scan walks back over up to three continuation bytes to the lead byte. If the lead's
    // sequence needs more bytes than remain, the lead and those bytes go. For example, "abc"
    // followed by 0xE2 0x82 gives back 1, length 3, and keeps "abc".
    while (back < 3 && keep > back &&
           (static_cast<unsigned char>(pending_[keep - 1 - back]) & 0xC0) == 0x80) {
      ++back;
    }
    if (keep > back && (static_cast<unsigned char>(pending_[keep - 1 - back]) & 0xC0) == 0xC0) {
      const auto lead = static_cast<unsigned char>(pending_[keep - 1 - back]);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (back + 1 < length) keep -= back + 1;
    }
    pending_.resize(keep);
    pending_.append(LINE_CUT_MARK);
  }
  // The exchange leaves `pending_` empty for the next line.
  emit(std::exchange(pending_, std::string()));
}

// By hand, so that the portable supervisor needs no platform library.
std::string to_valid_utf8(std::string_view text) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Where `utf8_char_length` gives 0, a single byte is replaced and the scan goes on at the next
    // byte, so n bad bytes can give n replacements.
    if (const size_t length = utf8_char_length(text, i)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(REPLACEMENT);
      ++i;
    }
  }
  return out;
}

}  // namespace velkor::desktop
