// The defaults of what a check or an install works with.
#include "velkor/updater/options.hpp"

#include "velkor/paths.hpp"

namespace velkor::updater {

std::filesystem::path default_ca_file() { return paths().resource_dir / CA_BUNDLE; }

}  // namespace velkor::updater
