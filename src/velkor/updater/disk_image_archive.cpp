// Update images as gzip-compressed tar archives, read with libarchive.
// Every entry is checked before it is written, and libarchive itself is told
// to refuse ".." and writing through symbolic links; set-id bits and owners
// are dropped.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// The entry's path relative to the mount folder, with "." parts dropped.
fs::path safe_relative(const std::string& name) {
  if (name.empty()) throw Refused("entrée sans nom");
  if (name.front() == '/') throw Refused("chemin absolu " + name);
  fs::path relative;
  for (const fs::path& part : fs::path(name)) {
    if (part == "..") throw Refused("chemin avec \"..\" " + name);
    if (part.empty() || part == ".") continue;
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

void extract(const fs::path& image, const fs::path& mount) {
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
  if (archive_read_open_filename(in, image.c_str(), 1 << 18) != ARCHIVE_OK) {
    throw std::runtime_error(error_of(in));
  }
  const fs::path root = fs::absolute(mount);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) throw std::runtime_error(error_of(in));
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
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_pathname(entry, (root / relative).c_str());
    if (archive_write_header(out, entry) < ARCHIVE_WARN) {
      throw std::runtime_error(relative.string() + " : " + error_of(out));
    }
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int got = archive_read_data_block(in, &block, &size, &offset);
        if (got == ARCHIVE_EOF) break;
        if (got < ARCHIVE_WARN) throw std::runtime_error(error_of(in));
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
          throw std::runtime_error(relative.string() + " : " + error_of(out));
        }
      }
    }
    if (archive_write_finish_entry(out) < ARCHIVE_WARN) {
      throw std::runtime_error(relative.string() + " : " + error_of(out));
    }
  }
  if (archive_write_close(out) != ARCHIVE_OK) throw std::runtime_error(error_of(out));
  check_links(mount);
}

}  // namespace

void attach(const fs::path& image, const fs::path& mount) {
  try {
    extract(image, mount);
  } catch (const Refused& e) {
    detach(mount);
    throw std::runtime_error("image " + image.filename().string() + " refusée : " + e.what());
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
