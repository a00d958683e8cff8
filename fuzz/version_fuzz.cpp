// Fuzzes version parsing and comparison: the input is two version texts
// separated by the first newline. A comparison is a strict order: never
// newer both ways, and a version is never newer than itself.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "velkor/updater/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view first = input.substr(0, newline);
  const std::string_view second =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  using velkor::updater::is_newer;
  using velkor::updater::parse;
  try {
    const auto a = parse(first);
    if (is_newer(a, a)) __builtin_trap();
    const auto b = parse(second);
    if (is_newer(a, b) && is_newer(b, a)) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
