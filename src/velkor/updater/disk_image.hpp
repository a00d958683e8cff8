// Update images on Linux: a `.tar.gz` archive whose top level holds
// `Brisel.app`. "Attaching" one extracts it, safely, into a mount folder;
// "detaching" removes what was extracted.
//
// Thread: any thread; one image per mount folder at a time.
#pragma once

#include <filesystem>

namespace velkor::updater {

// Extracts the gzip-compressed tar archive `image` into the existing, empty
// folder `mount`, keeping permission bits (never set-id bits, never owners)
// and symbolic links. Refuses, before writing it, an entry whose path is
// absolute or has a ".." part, a hard link, a device, pipe or socket, a link
// whose target is absolute or leaves `mount`; after extraction, refuses a
// link that resolves outside `mount`. Throws std::runtime_error naming the
// image and the cause on any refusal or read error, after removing whatever
// it extracted (the image is then not attached).
void attach(const std::filesystem::path& image, const std::filesystem::path& mount);

// Removes everything inside `mount`, leaving the folder itself empty.
// Failures are ignored.
void detach(const std::filesystem::path& mount) noexcept;

}  // namespace velkor::updater
