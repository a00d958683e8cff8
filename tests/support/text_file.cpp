#include "support/text_file.hpp"

#include <fstream>
#include <sstream>

namespace velkor::test {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velkor::test
