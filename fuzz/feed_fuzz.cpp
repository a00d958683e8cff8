// Fuzzes reading the update feed's body into its entry, then what the menu
// does with an entry: copying it, comparing it and showing its parts.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "velkor/updater/feed.hpp"
#include "velkor/updater/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const nlohmann::json entry =
        velkor::updater::read_entry(body, "https://fuzz.invalid/latest.json");
    const nlohmann::json copy = entry;
    if (!(copy == entry)) __builtin_trap();
    (void)velkor::updater::parse(copy["version"].get<std::string>());
    (void)copy.dump();
    if (const auto notes = copy.find("notes"); notes != copy.end()) (void)notes->dump(2);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
