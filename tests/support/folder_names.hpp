// What a folder holds, as a test compares it: the names of its entries.
// Thread: any.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velkor::test {

// The names of the entries of `folder` (not below it), sorted. Throws
// std::filesystem::filesystem_error when the folder cannot be read.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace velkor::test
