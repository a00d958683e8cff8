/*
 * Lists the names in a folder sorted, so tests compare its contents whatever order the directory
 * yields them in.
 */
#include "support/folder_names.hpp"

#include <algorithm>

namespace velkor::test {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velkor::test
