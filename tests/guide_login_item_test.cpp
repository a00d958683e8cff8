// The login item in a packaged run: a guide process (the probe) installed
// as the main executable of an application bundle in a temporary
// XDG_DATA_HOME switches its autostart entry on and off; in a development
// run the same commands have no login item at all. The entry written for a
// bundle at an awkward path is started by GLib's own desktop-file loader,
// the one desktop sessions use.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "velkor/desktop/package_install.hpp"
#include "velkor/onboarding/autostart.hpp"

namespace velkor::onboarding {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view PREFIX = "window.velkor && velkor.on(";

using test::read_text;

class LoginItemRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bundle whose path needs quoting in a Desktop Entry.
    const fs::path app = data_.path() / "Mes \"apps\" $HOME" / "Brisel.app";
    fs::create_directories(app / "Contents" / "MacOS");
    fs::copy_file(fs::path(BRISEL_BINARY_DIR) / "Info.plist", app / "Contents" / "Info.plist");
    bundled_ = app / "Contents" / "MacOS" / "brisel";
    fs::copy_file(test::built_program("guide_probe"), bundled_);
    fs::permissions(bundled_, fs::perms::owner_all);
    entry_ = config_.path() / "autostart" / "brisel.desktop";
  }

  // Runs the probe at `program` with `commands`; returns the events.
  std::vector<nlohmann::json> run(const fs::path& program,
                                  const std::vector<std::string>& commands) {
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), commands.begin(), commands.end());
    test::Child child({.argv = argv,
                       .env = {{"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", data_.path().string()},
                               {"XDG_CONFIG_HOME", config_.path().string()}}});
    std::vector<nlohmann::json> events;
    for (const std::string& line : child.rest_of_output()) {
      EXPECT_TRUE(line.starts_with(PREFIX) && line.ends_with(")")) << line;
      events.push_back(
          nlohmann::json::parse(line.substr(PREFIX.size(), line.size() - PREFIX.size() - 1)));
    }
    EXPECT_EQ(child.wait(), 0);
    return events;
  }

  test::TempDir home_{"home"};
  test::TempDir data_{"data"};
  test::TempDir config_{"config"};
  fs::path bundled_;
  fs::path entry_;
};

TEST_F(LoginItemRun, PackagedRunSwitchesItsAutostartEntry) {
  const char* HELLO = R"({"cmd": "hello"})";
  std::vector<nlohmann::json> events =
      run(bundled_, {R"({"cmd": "login_item", "enabled": true})", HELLO});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], nlohmann::json::parse(R"({"event": "login_item", "enabled": true})"));
  EXPECT_EQ(events[1]["login_item"], true);
  EXPECT_EQ(events[1]["login_item_program"], fs::canonical(bundled_).string());
  const std::optional<std::string> text = read_text(entry_);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, autostart_entry_text(fs::canonical(bundled_)));

  events = run(bundled_, {HELLO, R"({"cmd": "login_item", "enabled": false})", HELLO});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["login_item"], true);
  EXPECT_EQ(events[1], nlohmann::json::parse(R"({"event": "login_item", "enabled": false})"));
  EXPECT_EQ(events[2]["login_item"], false);
  EXPECT_FALSE(fs::exists(entry_));
}

TEST_F(LoginItemRun, DevelopmentRunHasNoLoginItem) {
  const std::vector<nlohmann::json> events =
      run(test::built_program("guide_probe"),
          {R"({"cmd": "login_item", "enabled": true})", R"({"cmd": "hello"})"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "hello");
  EXPECT_TRUE(events[0]["login_item"].is_null());
  EXPECT_TRUE(events[0]["login_item_program"].is_null());
  EXPECT_FALSE(fs::exists(entry_));
}

// The login item starts what the user would start: the package's launcher,
// which its upgrades keep in place, for a package install; the bundle's own
// executable for the per-user install.
TEST(LoginItemProgram, APackageInstallStartsTheLauncherInUsrBin) {
  struct Case {
    const char* app;
    const char* starts;
  };
  const Case cases[] = {
      {"/usr/lib/brisel/Brisel.app", "/usr/bin/brisel"},
      {"/home/ana/.local/share/brisel/Brisel.app",
       "/home/ana/.local/share/brisel/Brisel.app/Contents/MacOS/brisel"},
      {"/usr2/Brisel.app", "/usr2/Brisel.app/Contents/MacOS/brisel"},
  };
  for (const Case& c : cases) {
    const fs::path exe = fs::path(c.app) / "Contents/MacOS/brisel";
    EXPECT_EQ(desktop::launcher_for(c.app, exe), fs::path(c.starts)) << c.app;
  }
}

// Each bundle path holds characters that the Desktop Entry format or the
// launcher's quoting treat specially. GLib's loader must accept the entry
// written for it, launching it must run that very executable, and the
// item is enabled exactly while the loader accepts the entry.
TEST(AutostartEntry, GLibsLoaderRunsTheExecutableAtAwkwardPaths) {
  // No session bus: launching must not look for one.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  test::TempDir dir("awkward");
  const fs::path ran = dir.path() / "ran";
  const char* folders[] = {
      "Mes Apps",     "100%",  "%u %f %%", "a\"b'c",    "$HOME et `id`", "a\\b\\\\c",
      "deux\nlignes", "\ttab", " espace",  "a;b&c|d>e", "été €",         "%",
  };
  for (const std::string folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path app = dir.path() / "apps" / folder / "Brisel.app";
    const fs::path executable = app / "Contents" / "MacOS" / "brisel";
    fs::create_directories(executable.parent_path());
    // It notes the path it was started as and its arguments.
    std::ofstream(executable) << "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > '" << ran.string()
                              << ".new' && mv '" << ran.string() << ".new' '" << ran.string()
                              << "'\n";
    fs::permissions(executable, fs::perms::owner_all);
    const fs::path entry = dir.path() / "autostart" / "brisel.desktop";
    AutostartItem item(executable, entry);
    item.register_item();
    EXPECT_TRUE(item.enabled());

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GLib's loader refuses:\n" << *read_text(entry);
    fs::remove(ran);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << error->message;
    std::optional<std::string> noted;
    ASSERT_TRUE(test::eventually([&] { return (noted = read_text(ran)).has_value(); },
                                 std::chrono::seconds(30)))
        << "the executable never ran";
    EXPECT_EQ(*noted, executable.string() + "|");

    // An entry that the loader refuses is no login item.
    fs::remove(executable);
    EXPECT_EQ(g_desktop_app_info_new_from_filename(entry.c_str()), nullptr);
    EXPECT_FALSE(item.enabled());
    item.unregister_item();
    EXPECT_FALSE(fs::exists(entry));
  }
}

}  // namespace
}  // namespace velkor::onboarding
