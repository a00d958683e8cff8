// Update images on Linux: a `.tar.gz` archive whose top level holds
// `Brisel.app`. "Attaching" one extracts it, safely, into a mount folder;
// "detaching" removes what was extracted.
//
// Thread: any thread; one image per mount folder at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace velkor::updater {

// What one image may unpack: at most IMAGE_UNPACK_RATIO times its own size
// (but IMAGE_UNPACK_FLOOR for any image, and never more than
// IMAGE_UNPACK_CEILING), IMAGE_MAX_ENTRIES entries, paths of at most
// IMAGE_MAX_DEPTH parts and IMAGE_MAX_PATH bytes.
inline constexpr std::uint64_t IMAGE_UNPACK_RATIO = 32;
inline constexpr std::uint64_t IMAGE_UNPACK_FLOOR = std::uint64_t{16} << 20;
inline constexpr std::uint64_t IMAGE_UNPACK_CEILING = std::uint64_t{1} << 30;
inline constexpr std::uint64_t IMAGE_MAX_ENTRIES = 10000;
inline constexpr int IMAGE_MAX_DEPTH = 32;
inline constexpr std::size_t IMAGE_MAX_PATH = 1024;

// The unpacked bytes allowed for an image of `image_bytes`.
std::uint64_t unpack_budget(std::uint64_t image_bytes);

// The most bytes one byte of gzip (deflate) data inflates to.
inline constexpr std::uint64_t IMAGE_INFLATE_FACTOR = 1032;

// How many bytes of an image with this unpacked `budget` libarchive gets per
// read: what one read inflates to stays within about a quarter of the budget
// (4 KiB at least, 256 KiB at most).
std::size_t image_read_size(std::uint64_t budget);

// Extracts the gzip-compressed tar archive `image` (one gzip layer, no more)
// into the existing, empty folder `mount`, keeping permission bits (never
// set-id bits, never owners) and symbolic links. Refuses, before writing it,
// an entry whose path is absolute, has a ".." part, or passes the depth or
// length limit, a hard link, a sparse file, a device, pipe or socket, a link
// whose target is absolute or leaves `mount`, and any entry past the limits
// on entries and unpacked bytes (counted as gzip produces them, also where
// libarchive skips data inside one call: it stops within the budget and what
// one read of `image_read_size` bytes inflates to); after extraction,
// refuses a link that resolves outside `mount`. Every warning of the
// archive reader or writer is an error. Throws std::runtime_error naming the
// image and the cause (a full disk says so) on any refusal, read or write
// error, after removing whatever it extracted (the image is then not
// attached).
void attach(const std::filesystem::path& image, const std::filesystem::path& mount);

// Removes everything inside `mount`, leaving the folder itself empty.
// Failures are ignored.
void detach(const std::filesystem::path& mount) noexcept;

}  // namespace velkor::updater
