// The menu bar app's log: one file, `$XDG_STATE_HOME/brisel/brisel.log`
// (`~/.local/state/brisel/brisel.log` when XDG_STATE_HOME is unset or not
// absolute), whatever started the app. Every line starts with the local date
// and time. When the file would pass its size cap it becomes
// `brisel.log.1` (replacing an older one) and a new file starts, so the log
// never holds more than twice the cap.
//
// Thread: `AppLog::write` and `log_line` are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/unique_fd.hpp"

namespace velkor::desktop {

class AppLog {
 public:
  static constexpr std::uintmax_t DEFAULT_CAP = 1 << 20;

  // Opens (creates) `file` lazily, at the first write.
  explicit AppLog(std::filesystem::path file, std::uintmax_t cap_bytes = DEFAULT_CAP);

  const std::filesystem::path& path() const { return file_; }
  // Appends "YYYY-MM-DD HH:MM:SS {line}\n". A log that cannot be written
  // drops the line: the app goes on without it.
  void write(std::string_view line);
  // Appends every line of `lines`, with one time stamp and one write: for
  // a reader that logs what one read brought.
  void write_all(const std::vector<std::string>& lines);

 private:
  bool open_locked();
  void append_locked(const std::string& text);

  const std::filesystem::path file_;
  const std::uintmax_t cap_;
  std::mutex mutex_;
  UniqueFd fd_;
  std::uintmax_t size_ = 0;
};

// The log file's path for this user (see above).
std::filesystem::path app_log_path();

// The app's log at `app_log_path()`, made at the first call.
AppLog& app_log();

// Writes `line` to the app's log.
inline void log_line(std::string_view line) { app_log().write(line); }

}  // namespace velkor::desktop
