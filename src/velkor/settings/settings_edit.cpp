// The guide's folder choice written as `projects_root`, through the same
// checked one-key edit as the sheet of controls (controls_edit.hpp).
#include "velkor/settings/settings_edit.hpp"

#include <stdexcept>

#include "velkor/settings/controls_edit.hpp"
#include "velkor/paths.hpp"
#include "velkor/utf8.hpp"

namespace velkor::onboarding {
bool set_projects_root(const std::string& folder) {
  const std::string value = shorten_home(folder, paths().home.string());
  if (!is_utf8(value)) throw std::runtime_error("le nom du dossier choisi n'est pas de l'UTF-8");
  return write_projects_root(paths().CONFIG_PATH, value);
}

}  // namespace velkor::onboarding
