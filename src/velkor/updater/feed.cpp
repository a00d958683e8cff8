// Reading the update feed and comparing its version with the running one.
#include "velkor/updater/feed.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkor/desktop/package_install.hpp"
#include "velkor/updater/version.hpp"

namespace velkor::updater {
namespace fs = std::filesystem;
using nlohmann::json;

// Returns "" when curl cannot create the URL handle, the text does not parse as a URL, or it has
// no host part; the host string curl allocates is copied before being freed with curl_free.
std::string feed_host(const std::string& feed) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, feed.c_str(), 0) != CURLUE_OK) return "";
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return "";
  std::string text = host;
  curl_free(host);
  return text;
}

// Collects every missing part instead of stopping at the first, then joins them with " ; " so that
// one log line names them all.
std::optional<std::string> missing_channel(const Options& options) {
  std::vector<std::string> missing;
  const std::string host = feed_host(options.feed);
  const std::string reserved = ".invalid";
  // Matches the bare host "invalid" (the suffix without its dot) and any host ending in ".invalid"
  // with a label before it. For example, "updates.invalid" (15 > 8 bytes) is refused, while
  // "notinvalid" passes because its last eight bytes are not ".invalid".
  if (host.empty() || host == reserved.substr(1) ||
      (host.size() > reserved.size() &&
       host.compare(host.size() - reserved.size(), reserved.size(), reserved) == 0)) {
    missing.push_back("pas d'adresse de flux joignable (BRISEL_UPDATE_FEED : " + options.feed +
                      ")");
  }
  if (options.public_key.empty()) {
    missing.push_back("pas de clé publique pour vérifier les images (BRISEL_UPDATE_PUBLIC_KEY)");
  }
  std::error_code ec;
  // The error_code overload makes an absent or unreachable CA path count as missing instead of
  // throwing.
  if (!fs::is_regular_file(options.tls.ca_file, ec)) {
    missing.push_back("pas de fichier des autorités de certification " +
                      options.tls.ca_file.string() + " (BRISEL_UPDATE_CA_BUNDLE)");
  }
  if (missing.empty()) return std::nullopt;
  std::string text;
  for (const std::string& part : missing) text += (text.empty() ? "" : " ; ") + part;
  return text;
}

void require_self_updating(const std::optional<fs::path>& app) {
  if (app && desktop::package_install(*app)) {
    throw std::runtime_error("mises à jour par le gestionnaire de paquets : Brisel est installé dans " +
                             app->string() + ", que je ne modifie pas");
  }
}

std::optional<json> check(const Options& options) {
  // Runs before any network request, so a package install never contacts the feed.
  require_self_updating(options.app);
  std::string body;
  https_get(options.feed, options.tls, options.check_limits,
            [&body](std::string_view chunk) { body.append(chunk); });
  // read_entry has already checked that "version" is a string that parses, so the get and parse
  // below cannot fail on it.
  json entry = read_entry(body, options.feed);
  const Version offered = parse(entry["version"].get<std::string>());
  if (!options.app) {
    throw std::runtime_error(
        "version en cours inconnue : Brisel ne tourne pas depuis son paquet d'application");
  }
  Version running;
  try {
    running = parse(desktop::bundle_version(*options.app));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("version en cours : ") + e.what());
  }
  // An equal or older offered version yields nullopt.
  if (is_newer(offered, running)) return entry;
  return std::nullopt;
}

}  // namespace velkor::updater
