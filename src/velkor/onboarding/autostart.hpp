// The login item on Linux: an XDG autostart entry,
// `$XDG_CONFIG_HOME/autostart/brisel.desktop` (`~/.config` when
// XDG_CONFIG_HOME is unset, empty or not absolute), that starts the
// application bundle's main executable when the user logs in; in a package
// install, the package's launcher /usr/bin/brisel (desktop::launcher_for).
//
// The entry is enabled exactly when the file exists, is ours (it carries
// AUTOSTART_MARK), is not switched off (`Hidden=true`, or
// `X-GNOME-Autostart-enabled=false` as the GNOME session writes it), and
// GLib's desktop-file loader, which desktop sessions start such entries
// with, accepts it and would run the given executable with no arguments
// (the loader refuses an entry whose program no longer exists). Switching
// it on writes the whole file atomically; switching it off removes the file
// when it is ours and leaves another program's file alone.
//
// Thread: any; the functions read and write files and ask GLib, nothing else.
#pragma once

#include <filesystem>
#include <optional>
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
// backslash becomes four). GLib's loader looks for the program before "%%"
// means "%", so a program whose path holds a "%" is run by `/bin/sh -c
// 'exec "$0"'` with the path as the shell's $0.
std::string desktop_exec_value(const std::filesystem::path& program);

// What a desktop session runs for the entry `text`: the arguments that
// GLib's desktop-file loader makes of its Exec (its escapes undone, "%%"
// as "%", other field codes as nothing); nothing when the loader refuses
// the entry (no group [Desktop Entry], no Exec, a program or TryExec that
// cannot be found, quoting that does not parse).
std::optional<std::vector<std::string>> desktop_entry_command(std::string_view text);

// The login item for the application whose main executable is `executable`,
// with its entry at `entry`.
class AutostartItem : public LoginItem {
 public:
  AutostartItem(std::filesystem::path executable, std::filesystem::path entry);
  bool enabled() const override;
  void register_item() override;
  void unregister_item() override;
  std::filesystem::path program() const override { return executable_; }

 private:
  std::filesystem::path executable_;
  std::filesystem::path entry_;
};

}  // namespace velkor::onboarding
