// Reading the feed's body into its entry: kept apart from the network so
// that it is tested and fuzzed on its own.
#include <stdexcept>
#include <string>

#include "velkor/json_depth.hpp"
#include "velkor/updater/feed.hpp"
#include "velkor/updater/version.hpp"

namespace velkor::updater {
using nlohmann::json;

json read_entry(std::string_view body, const std::string& feed) {
  json entry;
  try {
    entry = parse_json(body);
  } catch (const json::exception& e) {
    throw std::runtime_error("le flux " + feed + " n'est pas du JSON : " + e.what());
  } catch (const JsonTooDeep& e) {
    throw std::runtime_error("le flux " + feed + " est refusé : " + e.what());
  }
  if (!entry.is_object()) {
    throw std::runtime_error("le flux " + feed + " n'est pas un objet JSON");
  }
  const auto found = entry.find("version");
  if (found == entry.end()) {
    throw std::runtime_error("le flux " + feed + " ne donne pas de \"version\"");
  }
  if (!found->is_string()) {
    throw std::runtime_error("la \"version\" du flux " + feed + " n'est pas un texte");
  }
  try {
    parse(found->get<std::string>());
  } catch (const std::exception& e) {
    throw std::runtime_error("flux " + feed + " : " + e.what());
  }
  return entry;
}

}  // namespace velkor::updater
