// The login item on Linux: an XDG autostart entry,
// `$XDG_CONFIG_HOME/autostart/brisel.desktop` (`~/.config` when
// XDG_CONFIG_HOME is unset, empty or not absolute), that starts the
// application bundle's main executable when the user logs in.
//
// The entry is enabled exactly when the file exists, is ours (it carries
// AUTOSTART_MARK), its Exec runs the given executable and it is not switched
// off (`Hidden=true`, or `X-GNOME-Autostart-enabled=false` as the GNOME
// session writes it). Switching it on writes the whole file atomically;
// switching it off removes the file when it is ours and leaves another
// program's file alone.
//
// Thread: any; the functions only read and write files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/onboarding/setup_checks.hpp"

namespace velkor::onboarding {

// The key that marks an entry as written by this application.
inline constexpr std::string_view AUTOSTART_MARK = "X-Brisel-Login-Item=true";

// Where the entry lives, by the rules above; reads the environment.
std::filesystem::path autostart_entry_path();

// The entry's text for `executable`: a Desktop Entry whose Exec runs it
// with no arguments, quoted by the Desktop Entry rules.
std::string autostart_entry_text(const std::filesystem::path& executable);

// Whether `text` is an enabled entry of ours that runs `executable`.
bool autostart_entry_enabled(std::string_view text, const std::filesystem::path& executable);

// The Exec value that runs `program` alone: the program as one quoted
// argument, with `"`, `` ` ``, `$` and `\` escaped inside the quotes, `%`
// doubled, then the string escapes of the file format applied (so that a
// backslash becomes four).
std::string desktop_exec_value(const std::filesystem::path& program);

// The arguments of an Exec value, undoing both layers of escapes; throws
// std::runtime_error when the value is malformed.
std::vector<std::string> desktop_exec_arguments(std::string_view value);

// The login item for the application whose main executable is `executable`,
// with its entry at `entry`.
class AutostartItem : public LoginItem {
 public:
  AutostartItem(std::filesystem::path executable, std::filesystem::path entry);
  bool enabled() const override;
  void register_item() override;
  void unregister_item() override;

 private:
  std::filesystem::path executable_;
  std::filesystem::path entry_;
};

}  // namespace velkor::onboarding
