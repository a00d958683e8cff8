// What one check or install works with: by default the build settings and
// the running bundle. Tests replace fields (their own feed, CA file, public
// key, app and temporary folder, shorter time-outs); the app itself always
// uses the defaults.
//
// Thread: a plain value; build one per call or share it read-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "velkor/desktop/bundle.hpp"
#include "velkor/updater/build_settings.hpp"
#include "velkor/updater/https.hpp"

namespace velkor::updater {

// The largest feed and the largest image accepted.
inline constexpr std::uint64_t FEED_MAX_BYTES = 1024 * 1024;
inline constexpr std::uint64_t IMAGE_MAX_BYTES = std::uint64_t{1} << 30;

// The CA bundle carried in the running app's resource folder
// (Contents/Resources/<CA_BUNDLE>, or resources/ beside a development build).
std::filesystem::path default_ca_file();

struct Options {
  std::string feed{FEED};
  Tls tls{default_ca_file()};
  std::string public_key{PUBLIC_KEY};  // the signing requirement's anchor
  std::string requirement{REQUIREMENT};
  // The running (installed) app; absent in a development run.
  std::optional<std::filesystem::path> app = desktop::app_path();
  // The feed: 15 s to connect, 15 s at most without data, 60 s in all.
  Limits check_limits{std::chrono::seconds(15), std::chrono::seconds(15), FEED_MAX_BYTES,
                      std::chrono::seconds(60)};
  // An image: 60 s to connect, 60 s at most without data, and at least
  // 4 KiB/s on average over each minute: a slow line still gets there, a
  // trickling server does not hold the install for ever.
  Limits download_limits{std::chrono::seconds(60),
                         std::chrono::seconds(60),
                         IMAGE_MAX_BYTES,
                         std::chrono::milliseconds(0),
                         60 * 4096,
                         std::chrono::seconds(60)};
  // Where an install makes its temporary folder.
  std::filesystem::path temp_root = std::filesystem::temp_directory_path();
  // Swap installed and staged copies in one atomic exchange where the file
  // system allows it; false runs the rename pair alone (tests use it).
  bool exchange = true;
};

}  // namespace velkor::updater
