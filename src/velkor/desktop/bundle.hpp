// Facts about the application bundle: whether this process is a packaged run
// (it runs as the main executable of a `*.app` bundle), where that bundle is,
// and what its facts file says. A bundle is laid out as
// `X.app/Contents/MacOS/<CFBundleExecutable>`, `X.app/Contents/Info.plist`
// (the facts file) and `X.app/Contents/Resources/`. The layout, the facts
// file's name, its format (an XML property list) and its keys stay those of
// the first releases: an older installed release's updater looks for them in
// a new bundle, and this release's installer in the bundle it replaces.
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
// facts file names `<name>` as its CFBundleExecutable.
std::optional<std::filesystem::path> app_path_for(const std::filesystem::path& exe);

// CFBundleShortVersionString of the running bundle. Throws std::runtime_error
// in a development run or when the bundle does not name its version.
std::string current_version();

// The facts file of the bundle at `app`: `app`/Contents/Info.plist.
std::filesystem::path facts_file(const std::filesystem::path& app);

// The string value of `key` in the top dictionary of `app`'s facts file;
// absent when the key is missing or not a string. Throws std::runtime_error
// when the file cannot be read or is not an XML property list.
std::optional<std::string> facts_value(const std::filesystem::path& app, std::string_view key);

// CFBundleShortVersionString of the bundle at `app`. Throws
// std::runtime_error when the facts file cannot be read or has no version.
std::string bundle_version(const std::filesystem::path& app);

// The string value of `key` in the top dictionary of `text`, an XML
// property list (the facts file's format). Throws std::runtime_error when
// `text` is not one.
std::optional<std::string> facts_string(std::string_view text, std::string_view key);

}  // namespace velkor::desktop
