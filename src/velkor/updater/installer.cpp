// Installing an update and reopening the app afterwards. On Linux the
// platform tools are in-process: "hdiutil attach/detach" are the archive
// extraction of disk_image, "codesign" is verify_signature, "ditto" the tree
// copy of file_tree, and "open" starts the bundle's main executable.
#include "velkor/updater/installer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "velkor/updater/code_signature.hpp"
#include "velkor/updater/disk_image.hpp"
#include "velkor/updater/file_tree.hpp"

extern char** environ;

namespace velkor::updater {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

fs::path make_temp_folder(const fs::path& root) {
  std::string pattern = (root / "brisel-update.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("impossible de créer le dossier temporaire dans " + root.string() +
                             " : " + errno_text(errno));
  }
  return pattern;
}

// Step 3: the feed's address with everything after its last "/" replaced by
// the entry's "dmg", unchanged; the image keeps only its last component.
struct ImageSource {
  std::string url;
  std::string file_name;
};

ImageSource image_source(const json& entry, const std::string& feed) {
  const auto dmg = entry.find("dmg");
  if (dmg == entry.end() || !dmg->is_string()) {
    throw std::runtime_error("l'entrée du flux ne donne pas de \"dmg\"");
  }
  const std::string value = dmg->get<std::string>();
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
  const fs::path installed = *options.app;
  const fs::path folder = installed.parent_path();
  const fs::path staged = folder / ".Brisel.app.new";
  const fs::path old = folder / ".Brisel.app.old";

  const fs::path temp = make_temp_folder(options.temp_root);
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

pid_t start_relaunch_shell(const fs::path& app, pid_t pid) {
  const std::optional<std::string> executable = info_value(app, "CFBundleExecutable");
  if (!executable || executable->empty() || executable->find('/') != std::string::npos) {
    throw std::runtime_error((app / "Contents" / "Info.plist").string() +
                             " ne nomme pas d'exécutable");
  }
  // The path and the name reach the script as $0 and $1, never as its text.
  const std::string script = "while kill -0 " + std::to_string(pid) +
                             " 2>/dev/null; do sleep 0.2; done; exec \"$0/Contents/MacOS/$1\"";
  const std::string app_text = app.string();
  char* argv[] = {const_cast<char*>("/bin/sh"),           const_cast<char*>("-c"),
                  const_cast<char*>(script.c_str()),      const_cast<char*>(app_text.c_str()),
                  const_cast<char*>(executable->c_str()), nullptr};
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = -1;
  const int err = ::posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) throw std::runtime_error("impossible de lancer /bin/sh : " + errno_text(err));
  return child;
}

void relaunch_after_exit(const fs::path& app) { start_relaunch_shell(app, ::getpid()); }

}  // namespace velkor::updater
