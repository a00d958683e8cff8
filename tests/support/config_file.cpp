/*
 * Resets the settings folder at the program's own configured path before each write, so no earlier
 * test's file or marker remains.
 */
#include "support/config_file.hpp"

#include <filesystem>
#include <fstream>

#include "velkor/paths.hpp"

namespace velkor::test {

void write_config(const std::optional<std::string>& text) {
  const std::filesystem::path& path = paths().CONFIG_PATH;
  std::filesystem::remove_all(path.parent_path());
  // With no text the folder stays absent, not empty.
  if (!text) return;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << *text;
}

}  // namespace velkor::test
