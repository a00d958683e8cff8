// Installing an update and reopening the app afterwards. On Linux the
// platform tools are in-process: "hdiutil attach/detach" are the archive
// extraction of disk_image, "codesign" is verify_signature, "ditto" the tree
// copy of file_tree, and "open" starts the bundle's main executable.
#include "velkor/updater/installer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velkor/desktop/spawn.hpp"
#include "velkor/unique_fd.hpp"
#include "velkor/desktop/bundle.hpp"
#include "velkor/desktop/package_install.hpp"
#include "velkor/updater/code_signature.hpp"
#include "velkor/updater/disk_image.hpp"
#include "velkor/updater/feed.hpp"
#include "velkor/updater/file_tree.hpp"
#include "velkor/updater/version.hpp"

namespace velkor::updater {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

constexpr std::string_view TEMP_PREFIX = "brisel-update.";

// A temporary folder of a running install, locked (flock) for as long as the
// install holds it, so that a later install can tell a live one from one
// left by a killed process.
struct TempFolder {
  fs::path path;
  UniqueFd lock;
};

TempFolder make_temp_folder(const fs::path& root) {
  std::string pattern = (root / (std::string(TEMP_PREFIX) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("impossible de créer le dossier temporaire dans " + root.string() +
                             " : " + errno_text(errno));
  }
  UniqueFd lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    remove_tree(pattern);
    throw std::runtime_error("impossible de verrouiller " + pattern + " : " + errno_text(err));
  }
  return {pattern, std::move(lock)};
}

// Removes the temporary folders of this user's earlier installs that no
// live install holds: what a killed install left behind. Failures are
// ignored; they only leave litter.
void remove_stale_temp_folders(const fs::path& root) {
  std::vector<std::string> stale;
  if (DIR* dir = ::opendir(root.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind(TEMP_PREFIX, 0) == 0) stale.push_back(name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : stale) {
    const fs::path path = root / name;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid()) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_tree(path);
  }
}

constexpr const char* STAGED_NAME = ".Brisel.app.new";
constexpr const char* OLD_NAME = ".Brisel.app.old";

// The folder that holds the installed app, opened and locked with `how`
// (flock); empty, with errno set, when it cannot be.
UniqueFd lock_app_folder(const fs::path& folder, int how) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd && ::flock(fd.get(), how) != 0) fd.reset();
  return fd;
}

// Device and inode of what `path` names, links followed; absent when it
// cannot be read.
std::optional<std::pair<dev_t, ino_t>> identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// Removes the staged and old copies that a killed install left beside the
// installed app `app`, whose folder the caller holds locked. Only folders of
// this user under exactly those names go, never a link, never the running
// app or `app` itself.
void remove_stale_copies(const fs::path& app) {
  std::vector<std::pair<dev_t, ino_t>> keep;
  for (const std::optional<fs::path>& path : {std::optional<fs::path>(app), desktop::app_path()}) {
    if (!path) continue;
    if (const auto id = identity(*path)) keep.push_back(*id);
  }
  for (const char* copy : {STAGED_NAME, OLD_NAME}) {
    const fs::path path = app.parent_path() / copy;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      continue;
    }
    if (std::find(keep.begin(), keep.end(), std::pair{st.st_dev, st.st_ino}) != keep.end()) {
      continue;
    }
    remove_tree(path);
  }
}

// The temporary root with every link resolved: extraction refuses to write
// through a link, the root's own included.
fs::path resolved_temp_root(const fs::path& root) {
  std::error_code ec;
  fs::path resolved = fs::canonical(root, ec);
  if (ec) {
    throw std::runtime_error("dossier temporaire " + root.string() +
                             " inutilisable : " + ec.message());
  }
  return resolved;
}

std::string entry_version(const json& entry) {
  const auto version = entry.find("version");
  if (version == entry.end() || !version->is_string()) {
    throw std::runtime_error("l'entrée du flux ne donne pas de \"version\"");
  }
  return version->get<std::string>();
}

// Refuses an entry that does not name a newer version than the installed
// one: installing it would roll the app back or replay an update.
void require_newer(const std::string& offered, const fs::path& installed) {
  const std::string running = desktop::bundle_version(installed);
  if (!is_newer(parse(offered), parse(running))) {
    throw std::runtime_error("la version " + offered +
                             " n'est pas plus récente que la version installée " + running);
  }
}

// Refuses an image whose verified app is not the version the entry names.
void require_version(const fs::path& app, const std::string& offered) {
  const std::string found = desktop::bundle_version(app);
  if (found != offered) {
    throw std::runtime_error("l'image contient la version " + found + " et non la version " +
                             offered + " annoncée");
  }
}

// Step 3: the feed's address with everything after its last "/" replaced by
// the entry's image path, unchanged; the image keeps only its last component.
// The entry gives that path as "dmg", the key that older releases' updaters
// read in the same feed; it and the messages that name it stay.
struct ImageSource {
  std::string url;
  std::string file_name;
};

ImageSource image_source(const json& entry, const std::string& feed) {
  const auto image = entry.find("dmg");
  if (image == entry.end() || !image->is_string()) {
    throw std::runtime_error("l'entrée du flux ne donne pas de \"dmg\"");
  }
  const std::string value = image->get<std::string>();
  const std::string name = value.substr(value.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") {
    throw std::runtime_error("\"dmg\" ne nomme pas de fichier : " + value);
  }
  return {feed.substr(0, feed.rfind('/') + 1) + value, name};
}

// Steps 14 and 15 as one atomic exchange where the file system has one, so
// that the installed path never lacks an app; else the rename pair with its
// way back. Leaves the old app at the staged or the old copy's path.
void swap_in(const fs::path& installed, const fs::path& staged, const fs::path& old,
             bool exchange) {
  if (exchange) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
      return;
    }
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
      throw std::runtime_error("échange de " + staged.string() + " et " + installed.string() +
                               " impossible : " + errno_text(err));
    }
  }
  if (::rename(installed.c_str(), old.c_str()) != 0) {
    throw std::runtime_error("impossible de renommer " + installed.string() + " en " +
                             old.string() + " : " + errno_text(errno));
  }
  if (::rename(staged.c_str(), installed.c_str()) != 0) {
    const int err = errno;
    ::rename(old.c_str(), installed.c_str());
    throw std::runtime_error("impossible de renommer " + staged.string() + " en " +
                             installed.string() + " : " + errno_text(err));
  }
}

}  // namespace

fs::path install(const json& entry, const Options& options) {
  if (!options.app) {
    throw std::runtime_error(
        "pas de mise à jour possible : Brisel ne tourne pas depuis son paquet d'application");
  }
  require_self_updating(options.app);
  const fs::path installed = *options.app;
  const fs::path folder = installed.parent_path();
  const fs::path staged = folder / STAGED_NAME;
  const fs::path old = folder / OLD_NAME;

  const std::string offered = entry_version(entry);
  require_newer(offered, installed);

  // Held until the install ends: clean-up leaves the copies alone meanwhile,
  // and a clean-up under way finishes first.
  const UniqueFd install_lock = lock_app_folder(folder, LOCK_EX);
  if (!install_lock) {
    throw std::runtime_error("impossible de verrouiller " + folder.string() + " : " +
                             errno_text(errno));
  }

  const fs::path temp_root = resolved_temp_root(options.temp_root);
  remove_stale_temp_folders(temp_root);
  const TempFolder temp_folder = make_temp_folder(temp_root);
  const fs::path& temp = temp_folder.path;
  try {
    const ImageSource source = image_source(entry, options.feed);
    const fs::path image = temp / source.file_name;
    https_download(source.url, image, options.tls, options.download_limits);
    const fs::path mount = temp / "mnt";
    if (::mkdir(mount.c_str(), 0700) != 0) {
      throw std::runtime_error("impossible de créer " + mount.string() + " : " + errno_text(errno));
    }
    attach(image, mount);
    // From here on the image is attached: it is detached whatever happens.
    try {
      verify_signature(mount / "Brisel.app", options.requirement, options.public_key);
      require_version(mount / "Brisel.app", offered);
      remove_tree(staged);
      ditto(mount / "Brisel.app", staged);
    } catch (...) {
      detach(mount);
      throw;
    }
    detach(mount);
  } catch (...) {
    remove_tree(temp);
    throw;
  }
  if (const std::error_code ec = remove_tree(temp)) {
    throw std::runtime_error("impossible de supprimer le dossier temporaire " + temp.string() +
                             " : " + ec.message());
  }
  remove_tree(old);
  swap_in(installed, staged, old, options.exchange);
  remove_tree(staged);
  remove_tree(old);
  return installed;
}

void remove_leftovers(const Options& options) noexcept {
  try {
    // A package install never installs, so it leaves nothing; its folder
    // is the package manager's.
    if (options.app && desktop::package_install(*options.app)) return;
    // An install under way holds the folder from before it makes its
    // temporary folder until it ends: then nothing is left over yet.
    UniqueFd lock;
    if (options.app) {
      lock = lock_app_folder(options.app->parent_path(), LOCK_EX | LOCK_NB);
      if (!lock) return;
      // An app that runs from one of the copies' names was started from a
      // half-done swap: the copies beside it are left as they are.
      const std::string name = options.app->filename().string();
      if (name != STAGED_NAME && name != OLD_NAME) remove_stale_copies(*options.app);
    }
    std::error_code ec;
    const fs::path temp_root = fs::canonical(options.temp_root, ec);
    if (!ec) remove_stale_temp_folders(temp_root);
  } catch (const std::exception&) {
    // Only litter stays.
  }
}

pid_t start_relaunch_shell(const fs::path& app, pid_t pid) {
  const std::optional<std::string> executable = desktop::facts_value(app, "CFBundleExecutable");
  if (!executable || executable->empty() || executable->find('/') != std::string::npos) {
    throw std::runtime_error(desktop::facts_file(app).string() + " ne nomme pas d'exécutable");
  }
  // The path and the name reach the script as $0 and $1, never as its text.
  const std::string script = "while kill -0 " + std::to_string(pid) +
                             " 2>/dev/null; do sleep 0.2; done; exec \"$0/Contents/MacOS/$1\"";
  // In a session of its own, so that it outlives this process's group.
  desktop::SpawnOptions options;
  options.group = desktop::SpawnOptions::Group::own_session;
  options.output = desktop::SpawnOptions::Output::inherit;
  try {
    return desktop::spawn({"/bin/sh", "-c", script, app.string(), *executable}, options)->pid();
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("impossible de lancer /bin/sh : ") + error.what());
  }
}

void relaunch_after_exit(const fs::path& app) { start_relaunch_shell(app, ::getpid()); }

}  // namespace velkor::updater
