// Lookups and edits of a list of button bindings.
#include "velkor/settings/binding_list.hpp"

#include <algorithm>

namespace velkor {

// Linear scan: with duplicate button names the first entry wins; the pointer points into
// `bindings`, so it lasts only while that vector is neither resized nor destroyed.
const std::string* find_binding(const Bindings& bindings, std::string_view button) {
  for (const auto& [name, action] : bindings) {
    if (name == button) return &action;
  }
  return nullptr;
}

void set_binding(Bindings& bindings, std::string_view button, std::string action) {
  auto at = std::find_if(bindings.begin(), bindings.end(),
                         [&](const auto& entry) { return entry.first == button; });
  if (at != bindings.end()) {
    at->second = std::move(action);
  } else {
    bindings.emplace_back(std::string(button), std::move(action));
  }
}

void lay_over(Bindings& under, const Bindings& over) {
  // A button repeated in `over` ends with its last action, at the place of its first.
  for (const auto& [button, action] : over) set_binding(under, button, action);
}

}  // namespace velkor
