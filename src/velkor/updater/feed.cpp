// Reading the update feed and comparing its version with the running one.
#include "velkor/updater/feed.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "velkor/paths.hpp"
#include "velkor/updater/version.hpp"

namespace velkor::updater {
namespace fs = std::filesystem;
using nlohmann::json;

fs::path default_ca_file() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) exe = fs::current_path() / "brisel";
  return resource_dir_for(exe) / CA_BUNDLE;
}

std::string feed_host(const std::string& feed) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, feed.c_str(), 0) != CURLUE_OK) return "";
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return "";
  std::string text = host;
  curl_free(host);
  return text;
}

std::optional<json> check(const Options& options) {
  std::string body;
  https_get(options.feed, options.tls, options.check_limits,
            [&body](std::string_view chunk) { body.append(chunk); });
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
  if (is_newer(offered, running)) return entry;
  return std::nullopt;
}

}  // namespace velkor::updater
