// Version texts read as sequences of whole numbers.
#include "velkor/updater/version.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace velkor::updater {

// Everything from the first '-' on is dropped, so "1.2.3-beta" gives {1, 2, 3}. Every
// dot-separated part must be a non-empty run of ASCII digits, so "1..2", "1.", "" and "v1" all
// throw.
Version parse(std::string_view text) {
  const std::string_view numbers = text.substr(0, text.find('-'));
  Version version;
  size_t start = 0;
  for (;;) {
    const size_t dot = numbers.find('.', start);
    const std::string_view part =
        numbers.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty())
      throw std::runtime_error("la version \"" + std::string(text) + "\" : une partie est vide");
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') {
        throw std::runtime_error("la version \"" + std::string(text) +
                                 "\" : une partie n'est pas un nombre");
      }
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // This checks that value * 10 + digit still fits in 64 bits. With value 1844674407370955161,
      // digit 5 gives exactly the maximum and passes, while digit 6 throws.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        throw std::runtime_error("la version \"" + std::string(text) +
                                 "\" : une partie est trop grande");
      }
      value = value * 10 + digit;
    }
    version.push_back(value);
    // A part with no dot after it is the last one.
    if (dot == std::string_view::npos) return version;
    start = dot + 1;
  }
}

}  // namespace velkor::updater
