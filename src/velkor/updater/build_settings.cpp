// The self-update's build settings, from compile definitions set by CMake.
#include "velkor/updater/build_settings.hpp"

namespace velkor::updater {

const std::string_view FEED = BRISEL_UPDATE_FEED;
const std::string_view CA_BUNDLE = BRISEL_UPDATE_CA_BUNDLE;
const std::string_view PUBLIC_KEY = BRISEL_UPDATE_PUBLIC_KEY;
const std::string_view BUNDLE_ID = BRISEL_BUNDLE_ID;
const std::string_view TEAM_ID = BRISEL_TEAM_ID;

// Puts both values between double quotes without escaping them, so a double quote in either gives
// a text that parse_requirement in the signature check refuses.
std::string requirement_text(std::string_view identifier, std::string_view team) {
  return "identifier \"" + std::string(identifier) + "\" and anchor apple generic and " +
         "certificate leaf[subject.OU] = \"" + std::string(team) + "\"";
}

// Initialized from BUNDLE_ID and TEAM_ID, which are defined above it in this file and so are set
// first.
const std::string REQUIREMENT = requirement_text(BUNDLE_ID, TEAM_ID);

}  // namespace velkor::updater
