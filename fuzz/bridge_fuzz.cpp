// Fuzzes reading a guide page's command body, then what the guide does with
// a command it accepts: taking its members apart and writing them back in
// an event.
#include <cstdint>
#include <string>
#include <string_view>

#include "velkor/onboarding/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<velkor::onboarding::Json> command = velkor::onboarding::parse_command(body);
  if (!command) return 0;
  if (!command->is_object()) __builtin_trap();
  velkor::onboarding::Fields fields;
  for (const auto& [key, value] : command->items()) fields.emplace_back(key, value);
  const std::string expression = velkor::onboarding::event_expression("fuzz", fields);
  // Every event is one script call on one line: nothing it carries may end
  // the string or the call early.
  if (expression.find('\n') != std::string::npos) __builtin_trap();
  (void)velkor::onboarding::event_json(*command);
  return 0;
}
