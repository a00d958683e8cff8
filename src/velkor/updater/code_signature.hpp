// Code signatures of application bundles on Linux. A signed bundle carries
// `Contents/_CodeSignature/CodeResources`, a JSON object whose "files" member
// maps every path of the bundle (relative, "/"-separated; the two signature
// files excepted) to what it must be:
//   {"type": "file", "mode": "0755", "sha256": "<hex>"}
//   {"type": "dir",  "mode": "0755"}
//   {"type": "link", "target": "<link text>"}
// and `Contents/_CodeSignature/CodeResources.minisig`, a minisign signature
// (Ed25519) of that file whose trusted comment reads
// "identifier=<bundle identifier> team=<team identifier>".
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
// signature is good and made by that key; its trusted comment names the
// requirement's identifier and team; the bundle's CFBundleIdentifier is the
// requirement's identifier; every file, folder and link matches the list, and
// nothing is missing or extra; no link leaves the bundle.
// Throws std::runtime_error saying which check failed.
void verify_signature(const std::filesystem::path& app, std::string_view requirement,
                      std::string_view public_key);

}  // namespace velkor::updater
