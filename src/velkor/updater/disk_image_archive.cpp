// Update images as gzip-compressed tar archives, read with libarchive.
// Every entry is checked before it is written, and libarchive itself is told
// to refuse ".." and writing through symbolic links; set-id bits and owners
// are dropped. The work is bounded: one gzip layer, a budget of unpacked
// bytes tied to the image's size, a number of entries and a path depth and
// length; every warning counts as an error, so that a short write never
// passes for a finished file.
//
// The budget is held while libarchive inflates, not only between its calls:
// one header read can skip an entry's whole data (a folder whose pax header
// gives it a size), inflating all of it before the loop sees a byte. So the
// image reaches libarchive through our own read callback, in small reads,
// and each read first asks how much of the tar stream has been taken.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkor/unique_fd.hpp"
#include "velkor/updater/disk_image.hpp"
#include "velkor/updater/file_tree.hpp"

namespace velkor::updater {
namespace fs = std::filesystem;

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "erreur inconnue de libarchive";
}

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct NoSpace : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct WriteFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failed or short write of libarchive's disk writer, with its cause; a
// full disk is named as such.
[[noreturn]] void write_failed(archive* out, const fs::path& relative) {
  const int err = archive_errno(out);
  if (err == ENOSPC || err == EDQUOT) throw NoSpace(relative.string());
  std::string cause = error_of(out);
  if (err != 0) cause += std::string(" (") + std::strerror(err) + ")";
  throw WriteFailed("écriture de " + relative.string() + " impossible : " + cause);
}

// The entry's path relative to the mount folder, with "." parts dropped.
fs::path safe_relative(const std::string& name) {
  if (name.empty()) throw Refused("entrée sans nom");
  if (name.size() > IMAGE_MAX_PATH) {
    throw Refused("chemin de plus de " + std::to_string(IMAGE_MAX_PATH) + " octets");
  }
  if (name.front() == '/') throw Refused("chemin absolu " + name);
  fs::path relative;
  int depth = 0;
  for (const fs::path& part : fs::path(name)) {
    if (part == "..") throw Refused("chemin avec \"..\" " + name);
    if (part.empty() || part == ".") continue;
    if (++depth > IMAGE_MAX_DEPTH) {
      throw Refused("chemin de plus de " + std::to_string(IMAGE_MAX_DEPTH) + " niveaux");
    }
    relative /= part;
  }
  if (relative.empty()) throw Refused("entrée sans nom " + name);
  return relative;
}

bool inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// After extraction: every link, followed through whatever links it meets,
// must still point inside the mount folder.
void check_links(const fs::path& mount) {
  const fs::path root = fs::canonical(mount);
  for (auto it = fs::recursive_directory_iterator(mount); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_symlink()) continue;
    const fs::path resolved = fs::weakly_canonical(it->path());
    if (!inside(root, resolved)) {
      throw Refused("lien " + it->path().lexically_relative(mount).string() +
                    " qui sort de l'image");
    }
  }
}

// Refuses more compression layers than the one gzip an image has: a gzip
// inside a gzip multiplies the unpacked size by a thousand more.
void check_filters(archive* in) {
  if (archive_filter_count(in) != 2 || archive_filter_code(in, 0) != ARCHIVE_FILTER_GZIP) {
    throw Refused("compression imbriquée ou autre que gzip");
  }
}

// The image as libarchive reads it: the open file, read `image_read_size`
// bytes at a time, and the budget of the tar stream that gzip makes of it.
struct Input {
  UniqueFd fd;
  std::uint64_t budget = 0;
  std::vector<char> buffer;
  bool over_budget = false;
};

// The tar stream taken so far: the bytes the top filter (gzip, once the
// filters are chosen) has handed on.
std::uint64_t taken(archive* in) {
  const la_int64_t bytes = archive_filter_bytes(in, 0);
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

// libarchive's read callback. Refuses to read on once the tar stream has
// passed the budget, which ends whatever libarchive is doing with a fatal
// error; so no call inflates more than the budget and what one read brings.
la_ssize_t read_input(archive* in, void* data, const void** block) {
  Input& input = *static_cast<Input*>(data);
  if (taken(in) > input.budget) {
    input.over_budget = true;
    archive_set_error(in, EFBIG, "image trop grande une fois décompressée");
    return -1;
  }
  ssize_t got = -1;
  do {
    got = ::read(input.fd.get(), input.buffer.data(), input.buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    archive_set_error(in, errno, "lecture impossible : %s", std::strerror(errno));
    return -1;
  }
  *block = input.buffer.data();
  return got;
}

void extract(const fs::path& image, const fs::path& mount) {
  Input input;
  input.fd.reset(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat image_stat {};
  if (!input.fd || ::fstat(input.fd.get(), &image_stat) != 0) {
    throw std::runtime_error(std::string("introuvable : ") + std::strerror(errno));
  }
  const std::uint64_t budget = unpack_budget(static_cast<std::uint64_t>(image_stat.st_size));
  const std::string over_budget =
      "plus de " + std::to_string(budget) + " octets une fois décompressée, la limite";
  input.budget = budget;
  input.buffer.resize(image_read_size(budget));
  Reader reader(archive_read_new(), &archive_read_free);
  Writer writer(archive_write_disk_new(), &archive_write_free);
  if (!reader || !writer) throw std::runtime_error("libarchive ne démarre pas");
  archive* in = reader.get();
  archive* out = writer.get();
  archive_read_support_filter_gzip(in);
  archive_read_support_format_tar(in);
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_NO_OVERWRITE);
  // A read that failed because the budget was passed is a refusal.
  auto read_failed = [&] {
    if (input.over_budget) throw Refused(over_budget);
    throw std::runtime_error(error_of(in));
  };
  if (archive_read_open(in, &input, nullptr, read_input, nullptr) != ARCHIVE_OK) read_failed();
  check_filters(in);
  // The tar stream as it comes out of gzip: headers and data alike.
  auto check_budget = [&] {
    if (taken(in) > budget) throw Refused(over_budget);
  };
  const fs::path root = fs::absolute(mount);
  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) read_failed();
    check_budget();
    if (++entries > IMAGE_MAX_ENTRIES) {
      throw Refused("plus de " + std::to_string(IMAGE_MAX_ENTRIES) + " entrées");
    }
    const char* raw_name = archive_entry_pathname(entry);
    const fs::path relative = safe_relative(raw_name ? raw_name : "");
    if (archive_entry_hardlink(entry) != nullptr)
      throw Refused("lien physique " + relative.string());
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !stays_inside(relative.parent_path(), target)) {
        throw Refused("lien " + relative.string() + " qui sort de l'image");
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      throw Refused("fichier spécial " + relative.string());
    }
    if (type == AE_IFREG) {
      if (archive_entry_sparse_count(entry) > 0)
        throw Refused("fichier creux " + relative.string());
      const la_int64_t size = archive_entry_size(entry);
      if (size < 0 || static_cast<std::uint64_t>(size) > budget - unpacked) {
        throw Refused(relative.string() + " : " + over_budget);
      }
      unpacked += static_cast<std::uint64_t>(size);
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_pathname(entry, (root / relative).c_str());
    if (archive_write_header(out, entry) != ARCHIVE_OK) write_failed(out, relative);
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int got = archive_read_data_block(in, &block, &size, &offset);
        if (got == ARCHIVE_EOF) break;
        if (got != ARCHIVE_OK) read_failed();
        check_budget();
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
          write_failed(out, relative);
        }
      }
    }
    if (archive_write_finish_entry(out) != ARCHIVE_OK) write_failed(out, relative);
  }
  if (archive_write_close(out) != ARCHIVE_OK) write_failed(out, "");
  check_links(mount);
}

}  // namespace

std::uint64_t unpack_budget(std::uint64_t image_bytes) {
  const std::uint64_t relative = image_bytes > IMAGE_UNPACK_CEILING / IMAGE_UNPACK_RATIO
                                     ? IMAGE_UNPACK_CEILING
                                     : image_bytes * IMAGE_UNPACK_RATIO;
  return std::min(std::max(relative, IMAGE_UNPACK_FLOOR), IMAGE_UNPACK_CEILING);
}

std::size_t image_read_size(std::uint64_t budget) {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(budget / IMAGE_INFLATE_FACTOR / 4, 4096, 256 * 1024));
}

void attach(const fs::path& image, const fs::path& mount) {
  try {
    extract(image, mount);
  } catch (const Refused& e) {
    detach(mount);
    throw std::runtime_error("image " + image.filename().string() + " refusée : " + e.what());
  } catch (const NoSpace& e) {
    detach(mount);
    throw std::runtime_error("plus de place sur le disque pour extraire l'image " +
                             image.filename().string() + " dans " + mount.string());
  } catch (const WriteFailed& e) {
    detach(mount);
    throw std::runtime_error("extraction de l'image " + image.filename().string() + " : " +
                             e.what());
  } catch (const std::exception& e) {
    detach(mount);
    throw std::runtime_error("image " + image.filename().string() + " illisible : " + e.what());
  }
}

void detach(const fs::path& mount) noexcept {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(mount, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) remove_tree(entry);
}

}  // namespace velkor::updater
