// Reading the update feed and comparing its version with the running one.
#include "velkor/updater/feed.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "velkor/json_depth.hpp"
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
  json entry;
  try {
    entry = parse_json(body);
  } catch (const json::exception& e) {
    throw std::runtime_error("le flux " + options.feed + " n'est pas du JSON : " + e.what());
  } catch (const JsonTooDeep& e) {
    throw std::runtime_error("le flux " + options.feed + " est refusé : " + e.what());
  }
  if (!entry.is_object()) {
    throw std::runtime_error("le flux " + options.feed + " n'est pas un objet JSON");
  }
  const auto found = entry.find("version");
  if (found == entry.end()) {
    throw std::runtime_error("le flux " + options.feed + " ne donne pas de \"version\"");
  }
  if (!found->is_string()) {
    throw std::runtime_error("la \"version\" du flux " + options.feed + " n'est pas un texte");
  }
  Version offered;
  try {
    offered = parse(found->get<std::string>());
  } catch (const std::exception& e) {
    throw std::runtime_error("flux " + options.feed + " : " + e.what());
  }
  if (!options.app) {
    throw std::runtime_error(
        "version en cours inconnue : Brisel ne tourne pas depuis son paquet d'application");
  }
  Version running;
  try {
    running = parse(bundle_version(*options.app));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("version en cours : ") + e.what());
  }
  if (is_newer(offered, running)) return entry;
  return std::nullopt;
}

}  // namespace velkor::updater
