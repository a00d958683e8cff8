/*
 * TempDir creates a unique folder with mkdtemp under the system's temporary folder, keeps its
 * path, and deletes the whole tree when destroyed; write puts files inside it.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace velkor::test {
namespace fs = std::filesystem;

TempDir::TempDir(std::string_view tag) {
  std::string pattern = (fs::temp_directory_path() / ("brisel-" + std::string(tag) + "-XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX of the buffer in place, so afterwards pattern holds the
  // real folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, std::string_view text) const {
  const fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // This single check also catches a file that could not be opened.
  if (!out) throw std::runtime_error("cannot write " + target.string());
  return target;
}

}  // namespace velkor::test
