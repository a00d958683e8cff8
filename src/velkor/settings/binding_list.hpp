// A list of button bindings as the settings file writes them: button name →
// action name, in binding order, and one `[programs.<key>.buttons]` table of
// such bindings. The lookups and edits here are the one way every list of
// bindings is read and changed (the settings, the merge per program, the
// sheet of controls' edits).
//
// Thread: any; pure functions over the values given.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor {

// Button name → action name, in binding order.
using Bindings = std::vector<std::pair<std::string, std::string>>;

// One `[programs.<key>.buttons]` table of the settings file: bindings that
// apply while the focused pane's foreground program is one of `programs`
// (the table's key split at "|"). See bindings.hpp for how they merge.
struct ProgramBindings {
  std::string key;                    // the table's key as written, "less|man"
  std::vector<std::string> programs;  // "less", "man"
  Bindings buttons;                   // in the file's order
  bool operator==(const ProgramBindings&) const = default;
};

// The action that `bindings` gives `button`, or null when it has none.
const std::string* find_binding(const Bindings& bindings, std::string_view button);

// Replaces the action of `button` in its place, or adds the binding at the
// end.
void set_binding(Bindings& bindings, std::string_view button, std::string action);

// Lays `over` on `under`: each button of `over` takes its action there in
// place, a button `under` lacks goes at the end, in `over`'s order.
void lay_over(Bindings& under, const Bindings& over);

}  // namespace velkor
