// Telling a package install from the per-user one, by where the bundle lies.
#include "velkor/desktop/package_install.hpp"

namespace velkor::desktop {
namespace fs = std::filesystem;

bool package_install(const fs::path& app) {
  const fs::path normal = app.lexically_normal();
  auto part = normal.begin();
  return normal.is_absolute() && part != normal.end() && ++part != normal.end() && *part == "usr" &&
         ++part != normal.end();
}

fs::path launcher_for(const fs::path& app, const fs::path& exe) {
  return package_install(app) ? fs::path(PACKAGE_LAUNCHER) : exe;
}

}  // namespace velkor::desktop
