// Versions: `parse` reads a text such as "0.3.0" as a sequence of whole
// numbers. Two versions compare element by element from the left; the first
// pair that differs decides, and when one is a beginning of the other the
// longer one is the greater. That is the ordering of std::vector, so
// `Version`'s own operators are the comparison.
//
// Thread: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velkor::updater {

using Version = std::vector<std::uint64_t>;

// Cuts the text at its first "-", splits the rest on "." and reads each part
// as a decimal whole number (leading zeros allowed). Throws
// std::runtime_error when a part is not a number, an empty part included.
Version parse(std::string_view text);

// Whether `candidate` is a greater version than `running`.
inline bool is_newer(const Version& candidate, const Version& running) {
  return candidate > running;
}

}  // namespace velkor::updater
