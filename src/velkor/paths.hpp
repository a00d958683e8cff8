// The paths that every process of the system shares: the settings file, the
// small state files and the resource folder. They are fixed once, at the
// first call of `paths()`, from `HOME` (or the password database when `HOME`
// is unset or empty); the entry calls it at process start.
//
// Thread: `paths()` may be called from any thread; the value never changes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velkor {

struct Paths {
  std::filesystem::path home;         // the user's home folder, "~"
  std::filesystem::path CONFIG_PATH;  // ~/.config/velkor/config.toml
  std::filesystem::path PAUSE_FLAG;   // ~/.cache/velkor.paused
  std::filesystem::path LOCK_PATH;    // ~/.cache/velkor.lock
  std::filesystem::path DONE_MARKER;  // ~/.config/velkor/.onboarded
  // The resource folder, absolute with links resolved: `Contents/Resources`
  // of the application bundle in a packaged run, the `resources` folder
  // beside the executable in a development run.
  std::filesystem::path resource_dir;
  std::filesystem::path PICK_SCRIPT;  // pick-project in the resource folder
  std::filesystem::path FZF_PATH;     // fzf in the resource folder, maybe absent
};

// The paths of this process, computed once.
const Paths& paths();

// The user's home folder: `HOME` when set and not empty, else the password
// database's entry for this user. Throws std::runtime_error when neither
// gives one.
std::filesystem::path find_home();

// `path` with a leading `home` replaced by "~": `home` itself becomes "~",
// a path inside it "~/" and the rest; anything else, a path that merely
// begins with the same characters included, stays as it is.
std::string shorten_home(std::string_view path, std::string_view home);

// `path` as the user reads it: with "~" for their home folder.
std::string shown_path(const std::filesystem::path& path);

// The running executable's path, absolute with links resolved. Throws
// std::runtime_error when the system does not tell it (no /proc, or the
// file is gone).
std::filesystem::path executable_path();

// The resource folder for an executable at `exe` (absolute, links resolved).
std::filesystem::path resource_dir_for(const std::filesystem::path& exe);

}  // namespace velkor
