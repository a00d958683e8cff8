// Writing a small file so that a crash or a full disk never leaves it half
// written: the new content goes into a temporary file in the same folder,
// is flushed to the disk, and then takes the file's place in one rename.
//
// Thread: any.
#pragma once

#include <filesystem>
#include <string_view>

namespace velkor {

// Replaces the content of `path` by `text`. An existing file keeps its
// permission bits and its owner and group (so far as this process may set
// them: root may, anyone may keep their own), and its content is never
// readable under wider bits meanwhile; a new one gets 0666 less the umask. When `path` is a
// symbolic link, the file it leads to is replaced and the link stays. The
// folder must exist. Throws std::runtime_error naming the file when any step
// fails; the former content is then untouched and no temporary file stays.
void write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace velkor
