// A real release as the user lives it: the app of a build configured with a
// test feed on 127.0.0.1, the test CA in its resources and the test signing
// key, installed as a bundle in a temporary folder and run as a packaged
// app under a virtual display and a private session bus. A newer version is
// made with tools/make-update-image and announced with tools/write-feed on a
// local HTTPS server; the tray menu is driven over D-Bus as a panel does;
// notifications land on a test notification service; alerts are seen
// through the test build's alert log.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bus_service.hpp"
#include "support/eventually.hpp"
#include "support/notification_server.hpp"
#include "support/running_program.hpp"
#include "support/scoped_env.hpp"
#include "support/status_notifier_watcher.hpp"
#include "support/update_fixture.hpp"
#include "velkor/desktop/bundle.hpp"
#include "velkor/desktop/spawn.hpp"

namespace velkor::menubar {
using namespace velkor::desktop;
namespace {

namespace fs = std::filesystem;
using test::eventually, test::read_file, test::PanelMenuEntry, test::ScopedEnv, test::StatusItem;

const fs::path BUILD = BRISEL_BINARY_DIR;
const fs::path SOURCE = BRISEL_SOURCE_DIR;
const fs::path RELEASE = BRISEL_E2E_DIR;  // the test build's module and signing key
constexpr int PORT = BRISEL_E2E_PORT;     // the port of the test build's feed

constexpr const char* OLD = "1.0.0";
constexpr const char* NEW = "1.1.0";
// The notification's title is the sender's name, its subtitle the summary.
const std::string NEWS_SUMMARY = "Brisel 1.1.0 est là !";
const std::string NEWS_BODY =
    "Clique sur l'icône de Brisel dans le panneau de ton bureau pour l'installer.";

// The parent process id and state of `pid` (0 and '?' once it is gone).
std::pair<pid_t, char> parent_and_state(pid_t pid) {
  // read_file, not a stream iterator: a process that ends while it is read
  // makes the read fail (ESRCH), which the iterator would throw.
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t end_of_name = text.rfind(')');
  char state = '?';
  int ppid = 0;
  if (end_of_name == std::string::npos ||
      std::sscanf(text.c_str() + end_of_name + 1, " %c %d", &state, &ppid) != 2) {
    return {0, '?'};
  }
  return {static_cast<pid_t>(ppid), state};
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

// This process collects every orphan below it (relaunch shells, relaunched
// apps, their daemons); when the guard goes, each of them is killed and
// collected, round after round until none is left.
class ReapEverything {
 public:
  ReapEverything() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~ReapEverything() {
    for (int round = 0; round < 100; ++round) {
      std::vector<pid_t> children;
      for (pid_t pid : all_pids()) {
        if (parent_and_state(pid).first == ::getpid()) children.push_back(pid);
      }
      if (children.empty()) return;
      for (pid_t pid : children) ::kill(pid, SIGKILL);
      for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    }
  }
};

// The live processes running `exe` without "--daemon": apps, not daemons.
std::vector<pid_t> apps_running(const fs::path& exe) {
  std::vector<pid_t> found;
  for (pid_t pid : all_pids()) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const fs::path running = fs::read_symlink(proc + "/exe", ec);
    if (ec || running != exe || parent_and_state(pid).second == 'Z') continue;
    const std::string args = read_file(proc + "/cmdline");
    if (args.find(std::string("--daemon") + '\0') == std::string::npos) found.push_back(pid);
  }
  return found;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes the feed with tools/write-feed, replacing the old one at once.
void write_feed(const fs::path& served, const std::string& version, const std::string& image,
                const std::string& notes) {
  const fs::path staged = served / "latest.json.new";
  test::run_command({"python3", (SOURCE / "tools" / "write-feed").string(), "--version", version,
                     "--image", image, "--notes", notes, "--out", staged.string()});
  fs::rename(staged, served / "latest.json");
}

// The app as the release installs it: Contents/MacOS holds `brisel` and the
// test build's menu bar module, Contents/Resources the resources and the
// test CA, Contents/Info.plist names `version`.
void install_bundle(const fs::path& app, const std::string& version, const fs::path& ca) {
  const fs::path macos = app / "Contents" / "MacOS";
  const fs::path resources = app / "Contents" / "Resources";
  fs::create_directories(macos);
  fs::copy_file(BUILD / "brisel", macos / "brisel");
  fs::copy_file(RELEASE / "brisel-menubar.so", macos / "brisel-menubar.so");
  fs::copy(BUILD / "resources", resources, fs::copy_options::recursive);
  fs::remove(resources / "Info.plist.in");
  fs::copy_file(ca, resources / "update-ca.pem");
  test::write_facts_file(app, {version, BRISEL_BUNDLE_ID_TEXT, "brisel", ""});
}

// What every case shares: the test PKI, and the images of version 1.1.0,
// the signed one and one whose content was changed after signing.
struct Release {
  test::TreeDir dir{"brisel-release"};
  test::Pki pki;
  fs::path image;
  fs::path tampered;

  Release() {
    pki = test::make_pki(dir.path() / "pki");
    const fs::path app = dir.path() / "stage" / "Brisel.app";
    install_bundle(app, NEW, pki.ca);
    std::ofstream(app / "Contents" / "Resources" / "release.txt") << NEW << "\n";
    const test::SigningKey key{RELEASE / "release.key", ""};
    image = test::make_image(app, key, BRISEL_TEAM_ID_TEXT, dir.path() / "images",
                             "Brisel-1.1.0.tar.gz");
    // The same image, its marker file changed after signing.
    const fs::path unpacked = dir.path() / "unpacked";
    fs::create_directories(unpacked);
    test::run_command({"tar", "-xzf", image.string(), "-C", unpacked.string()});
    std::ofstream(unpacked / "Brisel.app" / "Contents" / "Resources" / "release.txt")
        << "pas la vraie\n";
    tampered = dir.path() / "images" / "Brisel-1.1.0-tampered.tar.gz";
    test::pack_tree(unpacked / "Brisel.app", tampered);
  }
};

Release& release() {
  static Release shared;
  return shared;
}

// One run of an app: its process, with its output kept for failure reports.
class RunningApp : public test::RunningProgram {
 public:
  explicit RunningApp(const fs::path& exe) : RunningProgram({exe.string()}) {}
};

class UpdateFromTheTray : public ::testing::Test {
 protected:
  void SetUp() override {
    release();
    home = dir.path() / "home";
    served = dir.path() / "served";
    applications = fs::canonical(dir.path()) / "Applications";
    installed = applications / "Brisel.app";
    exe = installed / "Contents" / "MacOS" / "brisel";
    requests = dir.path() / "requests.txt";
    alerts = dir.path() / "alerts.txt";
    fs::create_directories(home);
    // A later run: the guide is done, so the daemon starts at once.
    fs::create_directories(home / ".config" / "velkor");
    std::ofstream(home / ".config" / "velkor" / ".onboarded") << "";
    fs::create_directories(served);
    fs::create_directories(dir.path() / "tmux");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMUX_TMPDIR", (dir.path() / "tmux").c_str(), 1);
    ::unsetenv("TMUX");
    ::setenv("BRISEL_TEST_ALERT_LOG", alerts.c_str(), 1);
    // The first check soon after start, then one every 2 s.
    ::setenv("BRISEL_TEST_UPDATE_TIMING", "1 2", 1);
    install_bundle(installed, OLD, release().pki.ca);
  }

  void serve() {
    server.emplace(release().pki.server_cert, release().pki.server_key, served, PORT, requests);
  }

  size_t feed_requests() {
    size_t count = 0;
    for (const std::string& line : lines_of(requests)) count += line == "/latest.json";
    return count;
  }

  // Waits until two more feed checks than now have been answered.
  void let_two_checks_pass() {
    const size_t seen = feed_requests();
    ASSERT_TRUE(eventually([&] { return feed_requests() >= seen + 2; }));
    // The result of the last one reaches the app's main thread after the
    // request; a third request shows that the second result was handled.
    ASSERT_TRUE(eventually([&] { return feed_requests() >= seen + 3; }));
  }

  std::vector<nlohmann::json> alerts_shown() {
    std::vector<nlohmann::json> shown;
    for (const std::string& line : lines_of(alerts)) shown.push_back(nlohmann::json::parse(line));
    return shown;
  }

  // The status item of process `pid`, once it has registered.
  StatusItem item_of(pid_t pid, RunningApp* app = nullptr) {
    std::optional<StatusItem> found;
    const bool registered = eventually([&] {
      for (const StatusItem& item : watcher.items()) {
        if (test::bus_owner_pid(item.bus_name) == pid) found = item;
      }
      return found.has_value();
    });
    EXPECT_TRUE(registered) << "no status item of " << pid << "\n"
                            << (app != nullptr ? app->output() : std::string());
    return found.value_or(StatusItem{});
  }

  // The menu without its first entry (the status text, which follows the
  // daemon), as `describe` writes it.
  static std::string menu_below_status(const StatusItem& item) {
    try {
      std::vector<PanelMenuEntry> entries = test::read_menu(item);
      if (!entries.empty()) entries.erase(entries.begin());
      return test::describe(entries);
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  void expect_menu(const StatusItem& item, const std::string& expected) {
    std::string seen;
    EXPECT_TRUE(eventually([&] { return (seen = menu_below_status(item)) == expected; }))
        << "menu: " << seen << "\nexpected: " << expected;
  }

  int entry_id(const StatusItem& item, const std::string& label) {
    for (const PanelMenuEntry& entry : test::read_menu(item)) {
      if (entry.label == label) return entry.id;
    }
    ADD_FAILURE() << "no menu entry " << label << " in " << menu_below_status(item);
    return -1;
  }

  test::TreeDir dir{"brisel-update-e2e"};
  fs::path home, served, applications, installed, exe, requests, alerts;
  test::NotificationServer notifications;
  test::StatusNotifierWatcher watcher;
  // Ends whatever the test left running, once the server has gone and
  // before the bus services and the folder go.
  ReapEverything reap;
  std::optional<test::HttpsServer> server;
};

TEST_F(UpdateFromTheTray, ADevelopmentRunHasNoEntryAndNeverAsksTheFeed) {
  // The same build, run from a plain folder: a development run.
  const fs::path folder = dir.path() / "dev";
  fs::create_directories(folder);
  fs::copy_file(BUILD / "brisel", folder / "brisel");
  fs::copy_file(RELEASE / "brisel-menubar.so", folder / "brisel-menubar.so");
  fs::copy(BUILD / "resources", folder / "resources", fs::copy_options::recursive);
  fs::copy_file(release().pki.ca, folder / "resources" / "update-ca.pem");
  write_feed(served, NEW, "Brisel-1.1.0.tar.gz", "");
  fs::copy_file(release().image, served / "Brisel-1.1.0.tar.gz");
  serve();
  ::setenv("BRISEL_TEST_UPDATE_TIMING", "0.2 0.2", 1);

  RunningApp app(folder / "brisel");
  const StatusItem item = item_of(app.child().pid(), &app);
  expect_menu(item, "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Quitter Brisel");
  // Long enough for ten checks had there been timers.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  expect_menu(item, "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Quitter Brisel");
  EXPECT_FALSE(app.child().exited()) << app.output();
  EXPECT_EQ(lines_of(requests), std::vector<std::string>{});
  EXPECT_EQ(notifications.shown().size(), 0u);
}

TEST_F(UpdateFromTheTray, ABuildWithoutAnUpdateChannelHasNoEntryAndTheLogSaysWhy) {
  write_feed(served, NEW, "Brisel-1.1.0.tar.gz", "");
  fs::copy_file(release().image, served / "Brisel-1.1.0.tar.gz");
  serve();
  ::setenv("BRISEL_TEST_UPDATE_TIMING", "0.2 0.2", 1);
  const ScopedEnv state("XDG_STATE_HOME", (home / ".local" / "state").string());
  const fs::path log = home / ".local" / "state" / "brisel" / "brisel.log";
  struct Case {
    const char* name;
    std::function<void()> arrange;  // changes the installed bundle
    const char* named;              // the build setting the log names
  };
  const Case cases[] = {
      // The release build whose bundle lacks its CA file.
      {"no CA file", [&] { fs::remove(installed / "Contents" / "Resources" / "update-ca.pem"); },
       "BRISEL_UPDATE_CA_BUNDLE"},
      // The menu bar role of an unconfigured build, as scripts/run installs it.
      {"an unconfigured build",
       [&] {
         fs::copy_file(BUILD / "brisel-menubar.so",
                       installed / "Contents" / "MacOS" / "brisel-menubar.so",
                       fs::copy_options::overwrite_existing);
       },
       "BRISEL_UPDATE_PUBLIC_KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installed);
    install_bundle(installed, OLD, release().pki.ca);
    fs::remove(log);
    c.arrange();
    RunningApp app(exe);
    const StatusItem item = item_of(app.child().pid(), &app);
    expect_menu(item, "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Quitter Brisel");
    std::string said;
    EXPECT_TRUE(eventually([&] {
      for (const std::string& line : lines_of(log)) {
        if (line.find("pas de mises à jour dans cette version") != std::string::npos) said = line;
      }
      return !said.empty();
    })) << app.output();
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    // Long enough for ten checks had there been timers.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    expect_menu(item, "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Quitter Brisel");
    EXPECT_EQ(lines_of(requests), std::vector<std::string>{});
    EXPECT_EQ(notifications.shown().size(), 0u);
    EXPECT_FALSE(app.child().exited()) << app.output();
  }
}

TEST_F(UpdateFromTheTray, LeftoversOfAKilledInstallGoAtStartAndAtEveryCheck) {
  // The install's temporary folders go under the app's TMPDIR.
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const ScopedEnv tmpdir("TMPDIR", tmp.string());
  // No check by itself during the test, and no feed at all.
  ::setenv("BRISEL_TEST_UPDATE_TIMING", "3600 3600", 1);
  // What an install killed before its swap leaves: a staged copy half made,
  // an old copy half removed, its temporary folder; beside things not ours.
  auto leave_leftovers = [&] {
    test::make_bundle(applications / ".Brisel.app.new", {.payload = "half"});
    test::make_bundle(applications / ".Brisel.app.old", {.payload = "old"});
    fs::remove(applications / ".Brisel.app.old" / "Contents" / "Info.plist");
    test::make_bundle(tmp / "brisel-update.dead01" / "mnt" / "Brisel.app", {});
  };
  const std::vector<std::string> KEPT = {"Brisel.app", "Brisel.app.new", "notes"};
  auto names = [](const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  leave_leftovers();
  fs::create_directories(applications / "Brisel.app.new");
  std::ofstream(applications / "notes") << "mine";
  const auto installed_before = test::snapshot(installed);

  RunningApp app(exe);
  const StatusItem item = item_of(app.child().pid(), &app);
  EXPECT_TRUE(eventually([&] { return names(applications) == KEPT && fs::is_empty(tmp); }))
      << "left at start: " << testing::PrintToString(names(applications)) << " "
      << testing::PrintToString(names(tmp));

  // Left again while it runs (a second app killed mid-install): a check by
  // hand removes them, though the feed cannot be reached.
  leave_leftovers();
  test::click_menu_entry(item, entry_id(item, "Rechercher une mise à jour…"));
  EXPECT_TRUE(eventually([&] { return names(applications) == KEPT && fs::is_empty(tmp); }))
      << "left at a check: " << testing::PrintToString(names(applications)) << " "
      << testing::PrintToString(names(tmp));
  ASSERT_TRUE(eventually([&] { return !alerts_shown().empty(); })) << app.output();
  EXPECT_EQ(test::snapshot(installed), installed_before);
  EXPECT_FALSE(app.child().exited()) << app.output();
}

TEST_F(UpdateFromTheTray, AnnouncesInstallsAndRelaunchesIntoTheNewVersion) {
  fs::copy_file(release().image, served / "Brisel-1.1.0.tar.gz");
  // The image waits behind a gate, so that the install can be seen running.
  write_feed(served, NEW, "gate-Brisel-1.1.0.tar.gz", "Des manettes en plus");
  serve();
  auto app = std::make_unique<RunningApp>(exe);
  const pid_t old_pid = app->child().pid();
  const StatusItem item = item_of(old_pid, app.get());

  // The quiet check announces the new version, once.
  expect_menu(item,
              "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Installer Brisel 1.1.0… | "
              "Quitter Brisel");
  ASSERT_TRUE(eventually([&] { return !notifications.shown().empty(); })) << app->output();
  {
    const test::Notification note = notifications.shown().front();
    EXPECT_EQ(note.app_name, "Brisel");
    EXPECT_EQ(note.summary, NEWS_SUMMARY);
    EXPECT_EQ(note.body, NEWS_BODY);
  }
  let_two_checks_pass();
  EXPECT_EQ(notifications.shown().size(), 1u);

  // A feed whose notes alone change is announced again, once.
  write_feed(served, NEW, "gate-Brisel-1.1.0.tar.gz", "Des manettes en plus, et le stick");
  ASSERT_TRUE(eventually([&] { return notifications.shown().size() >= 2; }));
  EXPECT_EQ(notifications.shown().back().summary, NEWS_SUMMARY);
  EXPECT_EQ(notifications.shown().back().body, NEWS_BODY);
  let_two_checks_pass();
  EXPECT_EQ(notifications.shown().size(), 2u);

  // Chosen, the entry is disabled while the image comes.
  test::click_menu_entry(item, entry_id(item, "Installer Brisel 1.1.0…"));
  expect_menu(item,
              "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Installation de Brisel "
              "1.1.0… (disabled) | Quitter Brisel");
  ASSERT_TRUE(eventually([&] {
    for (const std::string& line : lines_of(requests)) {
      if (line == "/gate-Brisel-1.1.0.tar.gz") return true;
    }
    return false;
  }));
  std::ofstream(served / "Brisel-1.1.0.tar.gz.open") << "";

  // It installs, quits, and the app at the same path starts again, new.
  ASSERT_TRUE(app->child().wait_for(120)) << app->output();
  EXPECT_EQ(app->child().wait(), 0) << app->output();
  EXPECT_EQ(desktop::bundle_version(installed), NEW);
  EXPECT_EQ(test::read_file(installed / "Contents" / "Resources" / "release.txt"),
            std::string(NEW) + "\n");
  EXPECT_TRUE(alerts_shown().empty()) << alerts_shown().front().dump();
  std::vector<pid_t> relaunched;
  ASSERT_TRUE(eventually([&] { return !(relaunched = apps_running(exe)).empty(); }))
      << app->output();
  ASSERT_EQ(relaunched.size(), 1u);
  EXPECT_NE(relaunched.front(), old_pid);
  const StatusItem new_item = item_of(relaunched.front());
  EXPECT_TRUE(test::item_property(new_item, "Title").value_or("").starts_with("Brisel — "))
      << test::item_property(new_item, "Title").value_or("(none)");
  // It is the version the feed names: it finds nothing newer.
  let_two_checks_pass();
  expect_menu(new_item,
              "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Rechercher une mise à "
              "jour… | Quitter Brisel");
  EXPECT_EQ(notifications.shown().size(), 2u);
}

TEST_F(UpdateFromTheTray, ATamperedImageLeavesTheInstalledVersionRunningAndUntouched) {
  fs::copy_file(release().tampered, served / "Brisel-1.1.0.tar.gz");
  write_feed(served, NEW, "Brisel-1.1.0.tar.gz", "");
  serve();
  RunningApp app(exe);
  const StatusItem item = item_of(app.child().pid(), &app);
  expect_menu(item,
              "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Installer Brisel 1.1.0… | "
              "Quitter Brisel");
  const auto before = test::snapshot(applications);

  test::click_menu_entry(item, entry_id(item, "Installer Brisel 1.1.0…"));
  ASSERT_TRUE(eventually([&] { return !alerts_shown().empty(); })) << app.output();
  const nlohmann::json alert = alerts_shown().front();
  EXPECT_EQ(alert["title"], "Brisel");
  const std::string text = alert["text"];
  const std::string head = "La mise à jour n'a pas marché (｡•́︿•̀｡)\n\n";
  const std::string tail = "\n\nTu peux la télécharger sur 127.0.0.1";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;

  // The entry offers the update again while the alert shows: the main loop
  // goes on.
  expect_menu(item,
              "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Installer Brisel 1.1.0… | "
              "Quitter Brisel");
  EXPECT_FALSE(app.child().exited()) << app.output();
  EXPECT_EQ(test::snapshot(applications), before);
  EXPECT_EQ(desktop::bundle_version(installed), OLD);
  EXPECT_EQ(apps_running(exe), std::vector<pid_t>{app.child().pid()});
}

TEST_F(UpdateFromTheTray, ACheckByHandSaysWhyItFailedOrThatNothingIsNew) {
  const ScopedEnv state("XDG_STATE_HOME", (home / ".local" / "state").string());
  // No server yet: the quiet checks fail without a word, but the log keeps
  // the cause.
  RunningApp app(exe);
  const StatusItem item = item_of(app.child().pid(), &app);
  expect_menu(item,
              "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Rechercher une mise à "
              "jour… | Quitter Brisel");

  test::click_menu_entry(item, entry_id(item, "Rechercher une mise à jour…"));
  ASSERT_TRUE(eventually([&] { return !alerts_shown().empty(); })) << app.output();
  ASSERT_EQ(alerts_shown().size(), 1u);
  const std::string text = alerts_shown().front()["text"];
  const std::string head = "Je n'arrive pas à joindre le serveur des mises à jour (｡•́︿•̀｡)\n\n";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_GT(text.size(), head.size()) << "no error text";
  const fs::path log = home / ".local" / "state" / "brisel" / "brisel.log";
  EXPECT_TRUE(eventually([&] {
    for (const std::string& line : lines_of(log)) {
      if (line.find("mise à jour : lecture du flux impossible : ") != std::string::npos)
        return true;
    }
    return false;
  })) << app.output();

  // The server is back and names the running version.
  write_feed(served, OLD, "Brisel-1.0.0.tar.gz", "");
  serve();
  test::click_menu_entry(item, entry_id(item, "Rechercher une mise à jour…"));
  ASSERT_TRUE(eventually([&] { return alerts_shown().size() == 2; })) << app.output();
  EXPECT_EQ(alerts_shown().back()["text"], "Tu as déjà la dernière version, Brisel 1.0.0 (◕‿◕✿)");
  EXPECT_EQ(alerts_shown().back()["title"], "Brisel");
  expect_menu(item,
              "--- | Arrêter | Contrôles… | Guide de démarrage… | --- | Rechercher une mise à "
              "jour… | Quitter Brisel");
  EXPECT_TRUE(notifications.shown().empty());
}

}  // namespace
}  // namespace velkor::menubar
