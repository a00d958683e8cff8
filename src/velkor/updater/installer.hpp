// The update installer: downloads the image a feed entry names, attaches it,
// verifies the new app against the signing requirement, copies it beside the
// installed app, swaps the two, and later reopens the app once the running
// process has gone.
//
// Paths of one install (the installed app is `Options::app`):
//   temporary folder  <temp_root>/brisel-update.XXXXXX
//   disk image        <temporary folder>/<last path component of the entry's "dmg">
//   mount folder      <temporary folder>/mnt
//   new app           <mount folder>/Brisel.app
//   staged copy       <folder of the installed app>/.Brisel.app.new
//   old copy          <folder of the installed app>/.Brisel.app.old
//
// Thread: `install` blocks on the network and the disk; run it on one
// background thread at a time. `remove_leftovers` blocks on the disk; run it
// on any background thread, beside an install too. `relaunch_after_exit`
// returns at once.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "velkor/updater/options.hpp"

namespace velkor::updater {

// Installs the version `entry` names over the installed app and returns the
// installed app's path, which now holds the new version. Refuses, before
// downloading, an entry whose "version" is not newer than the installed
// app's (and first of all a package install: require_self_updating), and
// after verifying, an image whose app is not that version (no rollback, no
// replay). Removes first the temporary folders that killed
// installs of this user left (those no live install holds locked). Throws
// std::runtime_error naming the step and the cause. Whatever fails, the
// temporary folder is removed and the installed app is the one it was (or,
// after the swap's second rename failed, moved back into its place); a failed
// copy may leave a partial staged copy, which the next install removes.
std::filesystem::path install(const nlohmann::json& entry, const Options& options = Options{});

// Removes what killed installs left, whatever the feed says: the staged
// and old copies beside `options.app` (only folders of this user under
// those two names; never a link, never the running app nor `options.app`;
// nothing while an install runs or when the app itself runs from one of
// those names; nothing at all for a package install), and the temporary
// folders of this user's earlier installs under `options.temp_root` that no
// live install holds. An install holds an exclusive flock on the installed
// app's folder for its whole run; clean-up tries that lock without waiting
// and leaves the copies alone when it is held. Failures only leave litter.
void remove_leftovers(const Options& options = Options{}) noexcept;

// Starts the relaunch shell: detached in its own session, it waits until
// this process is gone, checking every 0.2 s, then starts the app at
// `app` (its CFBundleExecutable in Contents/MacOS). Throws std::runtime_error
// when the bundle names no executable or the shell cannot start.
void relaunch_after_exit(const std::filesystem::path& app);

// The same for a process `pid`; returns the shell's process id.
pid_t start_relaunch_shell(const std::filesystem::path& app, pid_t pid);

}  // namespace velkor::updater
