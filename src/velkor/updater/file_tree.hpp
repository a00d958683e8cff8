// Folder trees on disk: `ditto` copies one keeping modes and symbolic links,
// `remove_tree` removes one even when some of its folders are read-only,
// `stays_inside` tells whether a link's target leaves its tree.
//
// Thread: any thread; callers keep others away from the paths they pass.
#pragma once

#include <filesystem>
#include <system_error>

namespace velkor::updater {

// Copies the folder `from` to `to`, which must not exist: folders, regular
// files with their permission bits less group and world write and set-id and
// sticky bits, and symbolic links as links (never followed). Throws std::runtime_error naming the
// path and the cause, also for any other kind of file; what was copied so far stays.
void ditto(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a link's `target`, read from the folder `from` (both relative to
// a root folder), stays inside that root once "." and ".." are applied. An
// absolute target never does.
bool stays_inside(const std::filesystem::path& from, const std::filesystem::path& target);

// Removes `path` and everything in it (a link itself, never its target),
// read-only folders and paths inside longer than PATH_MAX included; nothing
// to do when it does not exist. Returns the first error met.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace velkor::updater
