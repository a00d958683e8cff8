// Reading a whole file as the test's evidence.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velkor::test {

// The bytes of the file at `path`; absent when it cannot be opened.
std::optional<std::string> read_text(const std::filesystem::path& path);

// The bytes of the file at `path`; empty when it cannot be opened (yet).
std::string read_file(const std::filesystem::path& path);

}  // namespace velkor::test
