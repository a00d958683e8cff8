// Folder trees on disk: `ditto` copies one keeping modes and symbolic links,
// `remove_tree` removes one even when some of its folders are read-only.
//
// Thread: any thread; callers keep others away from the paths they pass.
#pragma once

#include <filesystem>
#include <system_error>

namespace velkor::updater {

// Copies the folder `from` to `to`, which must not exist: folders, regular
// files with their permission bits, and symbolic links as links (never
// followed). Throws std::runtime_error naming the path and the cause, also
// for any other kind of file; what was copied so far stays.
void ditto(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` and everything in it (a link itself, never its target);
// nothing to do when it does not exist. Returns the first error met.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace velkor::updater
