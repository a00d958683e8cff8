// Code signatures of application bundles on Linux. A signed bundle carries
// `Contents/_CodeSignature/CodeResources`, a JSON object whose one member
// "files" maps every path of the bundle (relative, "/"-separated, "." for the
// bundle's own folder; the two signature files excepted) to what it must be:
//   {"type": "file", "mode": "0755", "size": <bytes>, "sha256": "<hex>"}
//   {"type": "dir",  "mode": "0755"}
//   {"type": "link", "target": "<link text>"}
// where no mode has group or world write, set-id or sticky bits; and
// `Contents/_CodeSignature/CodeResources.minisig`, a minisign signature
// (Ed25519) of that file, exactly four lines, whose trusted comment reads
// "identifier=<bundle identifier> team=<team identifier> version=<version>"
// and whose untrusted comment is "Brisel <version>". Both files have mode
// 0644. Every byte and mode of a verified bundle is thus signed or fixed.
//
// A requirement is the text
//   identifier "<id>" and anchor apple generic and certificate leaf[subject.OU] = "<team>"
// where, on Linux, the anchor is a pinned minisign public key.
//
// Thread: any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velkor::updater {

// Name of the signature folder and of its two files inside a bundle.
inline constexpr std::string_view CODE_RESOURCES = "Contents/_CodeSignature/CodeResources";
inline constexpr std::string_view CODE_RESOURCES_SIGNATURE =
    "Contents/_CodeSignature/CodeResources.minisig";

// Verifies the bundle `app` against `requirement`, anchored in `public_key`
// (the base64 line of a minisign public key), deeply and strictly: the
// signature file has its one form and is good and made by that key; its
// trusted comment names the requirement's identifier and team and the
// bundle's CFBundleShortVersionString; the bundle's CFBundleIdentifier is the
// requirement's identifier; the bundle's folder, every file, folder and link
// matches the list (sizes before contents), and nothing is missing or extra;
// no link leaves the bundle. The work is linear in the list's size.
// Throws std::runtime_error saying which check failed.
void verify_signature(const std::filesystem::path& app, std::string_view requirement,
                      std::string_view public_key);

}  // namespace velkor::updater
