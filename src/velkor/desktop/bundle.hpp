// Facts about the application bundle: whether this process is a packaged run
// (it runs as the main executable of a `*.app` bundle), where that bundle is,
// and what its Info.plist says. A bundle is laid out as
// `X.app/Contents/MacOS/<CFBundleExecutable>`, `X.app/Contents/Info.plist`
// and `X.app/Contents/Resources/`.
//
// Thread: every function may be called from any thread; they only read files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::desktop {

// In a packaged run, the path of the running application bundle (the
// `X.app` folder); in a development run, absent.
std::optional<std::filesystem::path> app_path();

// The bundle whose main executable is `exe` (absolute, links resolved):
// present only when `exe` is `X.app/Contents/MacOS/<name>` and the bundle's
// Info.plist names `<name>` as its CFBundleExecutable.
std::optional<std::filesystem::path> app_path_for(const std::filesystem::path& exe);

// CFBundleShortVersionString of the running bundle. Throws std::runtime_error
// in a development run or when the bundle does not name its version.
std::string current_version();

// The string value of `key` in the top dictionary of `app`'s
// Contents/Info.plist; absent when the key is missing or not a string.
// Throws std::runtime_error when the file cannot be read or is not a plist.
std::optional<std::string> info_value(const std::filesystem::path& app, std::string_view key);

// CFBundleShortVersionString of the bundle at `app`. Throws
// std::runtime_error when the Info.plist cannot be read or has no version.
std::string bundle_version(const std::filesystem::path& app);

// Reads the string values of the top dictionary of an XML property list.
// Throws std::runtime_error when `text` is not one.
std::optional<std::string> plist_string(std::string_view text, std::string_view key);

}  // namespace velkor::desktop
