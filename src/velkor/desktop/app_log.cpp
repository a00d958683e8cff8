// The app's log file, its time stamps and its one rotation.
#include "velkor/desktop/app_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

#include "velkor/paths.hpp"

namespace velkor::desktop {
namespace fs = std::filesystem;

// The file is not opened here: the first `write` or `write_all` opens or creates it, so building
// an AppLog touches nothing on disk.
AppLog::AppLog(fs::path file, std::uintmax_t cap_bytes) : file_(std::move(file)), cap_(cap_bytes) {}

// Callers hold `mutex_`. Folder creation errors are ignored because a failed open reports them
// anyway. `size_` is taken from the file as found, so the cap also counts lines left by earlier
// runs; a failed `fstat` counts as 0.
bool AppLog::open_locked() {
  if (fd_) return true;
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  fd_ = UniqueFd(::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd_) return false;
  struct stat info {};
  size_ = ::fstat(fd_.get(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
  return true;
}

namespace {

// The stamp is 19 characters plus a trailing space, well inside the 32-byte buffer. `strftime`
// returns the count it wrote, and 0 would give an empty stamp.
std::string time_stamp() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local));
}

}  // namespace

// The text is built before the lock is taken, so formatting never holds up other writers.
void AppLog::write(std::string_view line) {
  std::string text = time_stamp();
  text.append(line);
  text.push_back('\n');
  std::lock_guard lock(mutex_);
  append_locked(text);
}

void AppLog::write_all(const std::vector<std::string>& lines) {
  // An empty batch returns before locking, so it neither opens nor creates the file.
  if (lines.empty()) return;
  const std::string stamp = time_stamp();
  std::string text;
  for (const std::string& line : lines) {
    text.append(stamp);
    text.append(line);
    text.push_back('\n');
  }
  std::lock_guard lock(mutex_);
  append_locked(text);
}

void AppLog::append_locked(const std::string& text) {
  if (!open_locked()) return;
  // A file that is still empty is never rotated, so one text larger than the cap still lands
  // somewhere. For example, with a 1,048,576-byte cap, 1,048,000 bytes held and 700 to add, the
  // file rotates first.
  if (size_ > 0 && size_ + text.size() > cap_) {
    std::error_code ec;
    fs::rename(file_, fs::path(file_.string() + ".1"), ec);
    // The old descriptor is closed before reopening at the path, which then names a new empty
    // file. If the rename did not happen, the same file is reopened.
    fd_ = UniqueFd();
    if (!open_locked()) return;
  }
  // One write per call: lines of concurrent writers never interleave.
  size_t done = 0;
  // Partial writes continue from where they stopped, and EINTR retries. Any other error, or a
  // write of 0, ends the loop.
  while (done < text.size()) {
    const ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Only the bytes actually written count towards the cap.
  size_ += done;
}

fs::path app_log_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const fs::path base = state != nullptr && fs::path(state).is_absolute()
                            ? fs::path(state)
                            : paths().home / ".local" / "state";
  return base / "brisel" / "brisel.log";
}

// Initialising a function-local static is thread-safe, so two first calls still make one log.
AppLog& app_log() {
  // Never destroyed: reader threads may write while the process ends.
  static AppLog* log = new AppLog(app_log_path());
  return *log;
}

}  // namespace velkor::desktop
