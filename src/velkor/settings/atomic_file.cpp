// Atomic replacement of a small file: temporary file beside it, fsync,
// rename, fsync of the folder.
#include "velkor/settings/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "velkor/unique_fd.hpp"

namespace velkor {
namespace fs = std::filesystem;

namespace {

std::runtime_error failure(const std::string& what, const fs::path& path, int error) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// The file that `path` leads to through any symbolic links.
fs::path resolve_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    const fs::path link = fs::read_symlink(path, ec);
    if (ec) return path;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  throw std::runtime_error("too many symbolic links: " + path.string());
}

// A name for a temporary file beside `target`, new at each call.
fs::path temporary_name(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return target.parent_path() /
         ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
          std::to_string(counter++) + "-" + std::to_string(random() % 1000000));
}

void write_all(int fd, std::string_view text, const fs::path& temp) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw failure("cannot write", temp, errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view text) {
  const fs::path target = resolve_links(path);
  struct stat former {};
  const bool exists = ::stat(target.c_str(), &former) == 0;

  // The temporary file is created with the former file's mode, which the
  // umask may only narrow: no one may read it who could not read the file.
  const mode_t mode = exists ? (former.st_mode & 07777) : 0666;
  fs::path temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp = temporary_name(target);
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) throw failure("cannot create", temp, errno);
  }
  if (!fd) throw failure("cannot create", temp, EEXIST);
  try {
    // Owner first (changing it clears the set-id bits), then the exact mode,
    // both before any content: root editing a user's file leaves it theirs.
    // Without root only a group of this user's own can be kept: a file of
    // another group then gets this user's (its mode bits stay).
    if (exists && (former.st_uid != ::geteuid() || former.st_gid != ::getegid()) &&
        ::fchown(fd.get(), former.st_uid, former.st_gid) != 0 && ::geteuid() == 0)
      throw failure("cannot set the owner of", temp, errno);
    if (exists && ::fchmod(fd.get(), mode) != 0)
      throw failure("cannot set the mode of", temp, errno);
    write_all(fd.get(), text, temp);
    if (::fsync(fd.get()) != 0) throw failure("cannot flush", temp, errno);
    if (::close(fd.release()) != 0) throw failure("cannot close", temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) throw failure("cannot replace", target, errno);
  } catch (...) {
    fd.reset();
    ::unlink(temp.c_str());
    throw;
  }
  // The rename itself reaches the disk with the folder.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace velkor
