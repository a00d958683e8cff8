// Paths of the shared files, fixed once per process.
#include "velkor/paths.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "velkor/user_entry.hpp"

namespace velkor {
namespace fs = std::filesystem;

fs::path find_home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return fs::path(home);
  if (std::string dir = user_entry().home; !dir.empty()) return fs::path(std::move(dir));
  throw std::runtime_error("no home folder: HOME is not set and the password database has none");
}

fs::path resource_dir_for(const fs::path& exe) {
  const fs::path dir = exe.parent_path();
  const fs::path contents = dir.parent_path();
  if (dir.filename() == "MacOS" && contents.filename() == "Contents" &&
      contents.parent_path().extension() == ".app") {
    return contents / "Resources";
  }
  return dir / "resources";
}

namespace {

Paths compute_paths() {
  Paths p;
  p.home = find_home();
  p.CONFIG_PATH = p.home / ".config" / "velkor" / "config.toml";
  p.PAUSE_FLAG = p.home / ".cache" / "velkor.paused";
  p.LOCK_PATH = p.home / ".cache" / "velkor.lock";
  p.DONE_MARKER = p.home / ".config" / "velkor" / ".onboarded";
  fs::path exe;
  try {
    exe = executable_path();
  } catch (const std::runtime_error&) {
    exe = fs::current_path() / "brisel";
  }
  std::error_code ec;
  fs::path resources = resource_dir_for(exe);
  fs::path resolved = fs::weakly_canonical(resources, ec);
  p.resource_dir = ec ? resources : resolved;
  p.PICK_SCRIPT = p.resource_dir / "pick-project";
  p.FZF_PATH = p.resource_dir / "fzf";
  return p;
}

}  // namespace

fs::path executable_path() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running executable: " + ec.message());
  return exe;
}

const Paths& paths() {
  static const Paths the_paths = compute_paths();
  return the_paths;
}

std::string shorten_home(std::string_view path, std::string_view home) {
  // The home folder as a path text, without a trailing "/" (but "/" stays).
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  if (path == home) return "~";
  if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/' &&
      home != "/") {
    return "~" + std::string(path.substr(home.size()));
  }
  return std::string(path);
}

std::string shown_path(const std::filesystem::path& path) {
  return shorten_home(path.string(), paths().home.string());
}

}  // namespace velkor
