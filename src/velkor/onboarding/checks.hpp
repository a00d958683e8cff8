// The setup checks and settings edits behind the guide's commands, outside
// the class `Guide`.
//
// Thread: any thread, each call on its own.
#pragma once

#include <string>

namespace velkor::onboarding {

// Whether the terminal host's program is installed.
bool iterm_installed();
// Whether the terminal host's scripting interface is on.
bool iterm_api_enabled();
// Whether the `claude` command can be found; may take up to 5 s.
bool claude_installed();
// Writes `projects_root = "<folder>"` into the settings file, leaving its
// other lines as they are.
void set_projects_root(const std::string& folder);

}  // namespace velkor::onboarding
