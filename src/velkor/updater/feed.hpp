// The update feed: `latest.json` beside the released images, a JSON object
// with "version", "dmg", "notes" and maybe other fields (the feed entry).
// "dmg" is the image's path: every release's updater reads it by that name.
//
// Thread: `check` blocks its thread on the network; call it from a
// background thread. Several checks may run at once.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "velkor/updater/options.hpp"

namespace velkor::updater {

// Reads the feed and returns its entry, whole, when its "version" is newer
// than the running app's CFBundleShortVersionString; absent otherwise (equal
// versions included). Refuses a package install before reading anything
// (require_self_updating). Throws std::runtime_error with a text naming the cause
// when the address cannot be reached, TLS or the certificate fails, a
// time-out passes (15 s without data, 60 s in all), the status is an error,
// the body is too large, not JSON, nested deeper than MAX_JSON_DEPTH or
// not an object, "version" is missing, not a string or does not parse, or the
// running version is missing or does not parse.
std::optional<nlohmann::json> check(const Options& options = Options{});

// The entry in the feed's `body` read from `feed`: a JSON object, nested no
// deeper than MAX_JSON_DEPTH, whose "version" is a text that parses. Throws
// std::runtime_error naming `feed` and the cause otherwise.
nlohmann::json read_entry(std::string_view body, const std::string& feed);

// Why this build has no update channel, in words for the log (each missing
// part with the build setting that gives it); absent when it has one. A
// channel needs a feed address whose host is not under the reserved
// `.invalid` domain, a public key that signs images, and the CA file in the
// app's resource folder. A build without one never reads a feed and offers
// no update.
std::optional<std::string> missing_channel(const Options& options = Options{});

// Refuses, with a std::runtime_error that says so, to update the app at
// `app` when it is a package install: the system's package manager updates
// it, and nothing of the updater writes under /usr. Returns otherwise.
void require_self_updating(const std::optional<std::filesystem::path>& app);

// The host name of the update server: the host part of `feed` (by default
// FEED), shown to the user when an install fails. Empty when `feed` is not
// an address with a host.
std::string feed_host(const std::string& feed = std::string(FEED));

}  // namespace velkor::updater
