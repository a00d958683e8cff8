/*
 * Reads whole files in binary mode; read_file turns an unopenable file into an empty string.
 */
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

std::string read_file(const std::filesystem::path& path) { return read_text(path).value_or(""); }

}  // namespace velkor::test
