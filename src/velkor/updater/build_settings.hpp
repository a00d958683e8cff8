// The self-update's build settings: the feed's address, the CA bundle it is
// trusted through, the public key that signs update images, and the bundle
// and team identifiers of the signing requirement. They come from the CMake
// cache (BRISEL_UPDATE_FEED, BRISEL_UPDATE_CA_BUNDLE, BRISEL_UPDATE_PUBLIC_KEY,
// BRISEL_BUNDLE_ID, BRISEL_TEAM_ID). An unconfigured build reaches nobody:
// the feed is under the reserved `.invalid` domain, no CA file is carried and
// the public key is empty, so no image is ever trusted.
//
// Thread: constants; read from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velkor::updater {

// The feed's HTTPS address; its last path segment is `latest.json`.
extern const std::string_view FEED;
// File name of the CA bundle in the app's resource folder, the only
// certificates trusted for the feed and the images.
extern const std::string_view CA_BUNDLE;
// The minisign public key (base64 of "Ed", key id, Ed25519 key) that signs
// update images; empty in a build that trusts no image.
extern const std::string_view PUBLIC_KEY;
extern const std::string_view BUNDLE_ID;  // CFBundleIdentifier of the app
extern const std::string_view TEAM_ID;    // the maker's team identifier

// The signing requirement: identifier "BUNDLE_ID" and anchor apple generic
// and certificate leaf[subject.OU] = "TEAM_ID".
std::string requirement_text(std::string_view identifier, std::string_view team);
extern const std::string REQUIREMENT;

}  // namespace velkor::updater
