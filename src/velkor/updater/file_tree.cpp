// Copying and removing folder trees with plain POSIX calls, so that every
// mode bit and link is under control (std::filesystem's copy neither keeps
// folder modes reliably nor copes with read-only folders when removing).
#include "velkor/updater/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkor/unique_fd.hpp"

namespace velkor::updater {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& path, const std::string& what, int err) {
  if (err == ENOSPC || err == EDQUOT) {
    throw std::runtime_error("copie vers " + path.string() + " : plus de place sur le disque");
  }
  throw std::runtime_error("copie vers " + path.string() + " : " + what + " : " +
                           std::strerror(err));
}

std::vector<std::string> folder_names(const fs::path& folder, int& err) {
  std::vector<std::string> names;
  err = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    err = errno;
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

void copy_file(const fs::path& from, const fs::path& to, mode_t mode) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) fail(from, "lecture impossible", errno);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) fail(to, "création impossible", errno);
  for (;;) {
    const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (n == 0) break;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      fail(to, "écriture impossible", errno);
    }
    // No in-kernel copy between these file systems: plain reads and writes.
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail(from, "lecture impossible", errno);
      if (got == 0) break;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(out.get(), buffer + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) fail(to, "écriture impossible", errno);
        done += put;
      }
    }
    break;
  }
  if (::fchmod(out.get(), mode) != 0) fail(to, "mode impossible à poser", errno);
  if (::close(out.release()) != 0) fail(to, "écriture impossible", errno);
}

void copy_entry(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) fail(from, "lecture impossible", errno);
  // Nothing installed is writable by others or set-id, whatever the source
  // says: the signature check refuses such modes too.
  const mode_t mode = st.st_mode & 0755;
  if (S_ISDIR(st.st_mode)) {
    // Made writable first, given its own mode once its content is in.
    if (::mkdir(to.c_str(), 0700) != 0) fail(to, "création du dossier impossible", errno);
    int err = 0;
    const std::vector<std::string> names = folder_names(from, err);
    if (err != 0) fail(from, "lecture du dossier impossible", err);
    for (const std::string& name : names) copy_entry(from / name, to / name);
    if (::chmod(to.c_str(), mode) != 0) fail(to, "mode impossible à poser", errno);
  } else if (S_ISREG(st.st_mode)) {
    copy_file(from, to, mode);
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(from, ec);
    if (ec) fail(from, "lien illisible", ec.value());
    if (::symlink(target.c_str(), to.c_str()) != 0) fail(to, "création du lien impossible", errno);
  } else {
    throw std::runtime_error("copie de " + from.string() +
                             " : ni dossier, ni fichier, ni lien symbolique");
  }
}

}  // namespace

void ditto(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw std::runtime_error("copie de " + from.string() + " : ce n'est pas un dossier");
  }
  copy_entry(from, to);
}

namespace {

// The names in the open folder `fd`, "." and ".." left out.
std::vector<std::string> names_in(int fd, int& err) {
  std::vector<std::string> names;
  err = 0;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
  if (dir == nullptr) {
    err = errno;
    if (own >= 0) ::close(own);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

UniqueFd open_folder(int at, const char* name) {
  return UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

// Walks down with openat and back up through "..", holding one descriptor
// and the names still to visit at each level, so that neither the depth nor
// the length of the paths inside is limited (a path longer than PATH_MAX
// cannot be named in one call) and every entry is visited once. Going up, the
// folder reached must be the one left, or the walk stops.
std::error_code remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return {errno, std::generic_category()};
    return {};
  }
  std::error_code first;
  auto note = [&first](int err) {
    if (!first) first = std::error_code(err, std::generic_category());
  };
  // A read-only folder cannot lose its entries until it is writable again.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  UniqueFd fd = open_folder(AT_FDCWD, path.c_str());
  if (!fd) return {errno, std::generic_category()};

  struct Level {
    std::vector<std::string> names;
    size_t next = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // its name in the level above
  };
  std::vector<Level> levels;
  auto enter = [&](std::string name) {
    Level level;
    struct stat here {};
    if (::fstat(fd.get(), &here) != 0) note(errno);
    level.dev = here.st_dev;
    level.ino = here.st_ino;
    int err = 0;
    level.names = names_in(fd.get(), err);
    if (err != 0) note(err);
    level.name = std::move(name);
    levels.push_back(std::move(level));
  };
  enter("");
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.names.size()) {
      const std::string& name = level.names[level.next++];
      struct stat child {};
      if (::fstatat(fd.get(), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) note(errno);
        continue;
      }
      if (!S_ISDIR(child.st_mode)) {
        if (::unlinkat(fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) note(errno);
        continue;
      }
      if ((child.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmodat(fd.get(), name.c_str(), (child.st_mode & 07777) | S_IRWXU, 0);
      }
      UniqueFd below = open_folder(fd.get(), name.c_str());
      if (!below) {
        note(errno);
        continue;
      }
      fd = std::move(below);
      enter(name);
      continue;
    }
    const std::string name = std::move(level.name);
    levels.pop_back();
    if (levels.empty()) break;
    UniqueFd above = open_folder(fd.get(), "..");
    struct stat up {};
    if (!above || ::fstat(above.get(), &up) != 0 || up.st_dev != levels.back().dev ||
        up.st_ino != levels.back().ino) {
      note(above ? ESTALE : errno);
      return first;
    }
    fd = std::move(above);
    if (::unlinkat(fd.get(), name.c_str(), AT_REMOVEDIR) != 0) note(errno);
  }
  fd.reset();
  if (::rmdir(path.c_str()) != 0 && !first) note(errno);
  return first;
}

bool stays_inside(const fs::path& from, const fs::path& target) {
  if (target.is_absolute()) return false;
  int depth = 0;
  for (const fs::path& part : from) {
    if (!part.empty() && part != ".") ++depth;
  }
  for (const fs::path& part : target) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

}  // namespace velkor::updater
