// Whether the installed app belongs to the system's package manager. The
// Debian package puts the bundle at /usr/lib/brisel/Brisel.app with the
// launcher /usr/bin/brisel; the per-user install (scripts/run) puts it under
// the user's home. Everything under /usr is the package manager's: an app
// there takes its updates from it, its updater writes nothing there, and its
// login item starts the launcher, which outlives the package's upgrades.
// This file is the one place that tells the two installs apart.
//
// Thread: any; pure functions of their arguments.
#pragma once

#include <filesystem>
#include <string_view>

namespace velkor::desktop {

// The launcher that the package installs on the users' PATH.
inline constexpr std::string_view PACKAGE_LAUNCHER = "/usr/bin/brisel";

// Whether the bundle at `app` (absolute) lies under /usr, the package
// manager's tree.
bool package_install(const std::filesystem::path& app);

// What starts the app whose bundle is `app` and whose running executable is
// `exe`: the package's launcher for a package install, `exe` otherwise.
std::filesystem::path launcher_for(const std::filesystem::path& app,
                                   const std::filesystem::path& exe);

}  // namespace velkor::desktop
