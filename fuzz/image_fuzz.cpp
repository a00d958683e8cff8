// Fuzzes an update image from extraction to the signature check. The input
// is the image's tar stream; the target gzips it (the one layer an image
// has), attaches it into a fresh mount folder, verifies Brisel.app in it
// against the seed image's key and requirement, and detaches. The corpus
// holds that signed seed, so mutations start from an image that passes.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "velkor/updater/build_settings.hpp"
#include "velkor/updater/code_signature.hpp"
#include "velkor/updater/disk_image.hpp"
#include "velkor/updater/file_tree.hpp"

namespace fs = std::filesystem;

namespace {

struct Work {
  fs::path dir;
  std::string public_key;
  std::string requirement;
};

// Made once and kept to the end: the exit handler below still needs it.
const Work& work() {
  static const Work* w = [] {
    auto* made_ptr = new Work;
    Work& made = *made_ptr;
    std::string pattern = (fs::temp_directory_path() / "brisel-fuzz-image.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    made.dir = pattern;
    std::atexit([] { velkor::updater::remove_tree(work().dir); });
    FILE* key = std::fopen(BRISEL_FUZZ_IMAGE_KEY, "r");
    if (key == nullptr) std::abort();
    char line[256] = {};
    if (std::fgets(line, sizeof line, key) == nullptr) std::abort();
    std::fclose(key);
    made.public_key = line;
    while (!made.public_key.empty() && made.public_key.back() == '\n') made.public_key.pop_back();
    made.requirement = velkor::updater::requirement_text("app.fuzz.Brisel", "FUZZTEAM01");
    return made_ptr;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Work& w = work();
  const fs::path image = w.dir / "image.tar.gz";
  const fs::path mount = w.dir / "mnt";
  gzFile out = gzopen(image.c_str(), "wb1");
  if (out == nullptr) std::abort();
  if (size > 0 && gzwrite(out, data, static_cast<unsigned>(size)) != static_cast<int>(size)) {
    std::abort();
  }
  if (gzclose(out) != Z_OK) std::abort();
  velkor::updater::remove_tree(mount);
  if (::mkdir(mount.c_str(), 0700) != 0) std::abort();
  try {
    velkor::updater::attach(image, mount);
    try {
      velkor::updater::verify_signature(mount / "Brisel.app", w.requirement, w.public_key);
    } catch (const std::runtime_error&) {
    }
    velkor::updater::detach(mount);
  } catch (const std::runtime_error&) {
  }
  // Whatever happened, the mount folder is left empty.
  if (!fs::is_empty(mount)) __builtin_trap();
  return 0;
}
