// The update flow's decisions with recording hooks: what a check's result
// does in every combination, the entry's action in each state, and what a
// failed or finished install shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velkor/menubar/update_flow.hpp"
#include "velkor/updater/feed.hpp"

namespace velkor::menubar {
namespace {
using nlohmann::json;

// Everything the flow asked of the world, in order.
struct Recorder {
  std::vector<std::string> alerts;
  std::vector<std::string> notifications;  // "title | subtitle | body"
  std::vector<bool> checks;                // the quiet flag of each check
  int clean_ups = 0;                       // leftover removals asked for
  std::vector<json> installs;
  std::vector<std::string> relaunched;
  int quits = 0;
  bool relaunch_fails = false;
  std::string feed = "https://updates.brisel.example/latest.json";

  UpdateHooks hooks() {
    UpdateHooks h;
    h.show_entry = [](const std::string&, bool) {};
    h.alert = [this](const std::string& text) { alerts.push_back(text); };
    h.notify = [this](const std::string& t, const std::string& s, const std::string& b) {
      notifications.push_back(t + " | " + s + " | " + b);
    };
    h.start_check = [this](bool quiet) {
      EXPECT_EQ(clean_ups, static_cast<int>(checks.size()) + 2) << "no clean-up before a check";
      checks.push_back(quiet);
    };
    h.remove_leftovers = [this] { ++clean_ups; };
    h.start_install = [this](const json& entry) { installs.push_back(entry); };
    h.relaunch = [this](const std::filesystem::path& app) {
      if (relaunch_fails) throw std::runtime_error("le shell ne démarre pas");
      relaunched.push_back(app.string());
    };
    h.quit = [this] { ++quits; };
    h.current_version = [] { return std::string("1.0.0"); };
    h.feed_host = [this] { return updater::feed_host(feed); };
    return h;
  }
};

const json KNOWN = {{"version", "2.0.0"},
                    {"dmg", "https://u.example/Brisel-2.0.0.tar.gz"},
                    {"notes", "Des manettes en plus"}};

// A quiet check finds KNOWN and the user asks to install it.
void choose_known_update(UpdateFlow& flow) {
  flow.update_checked(KNOWN, std::nullopt, true);
  flow.on_update();
}

json with(json entry, const char* key, const char* value) {
  entry[key] = value;
  return entry;
}

TEST(UpdateChecked, FirstMatchingCaseOverEntryErrorAndQuiet) {
  const std::string NEWS =
      "Brisel | Brisel 3.0.0 est là ! | Clique sur l'icône de Brisel dans le panneau de ton "
      "bureau pour l'installer.";
  const std::string NOTES_NEWS =
      "Brisel | Brisel 2.0.0 est là ! | Clique sur l'icône de Brisel dans le panneau de ton "
      "bureau pour l'installer.";
  const std::string UNREACHABLE =
      "Je n'arrive pas à joindre le serveur des mises à jour (｡•́︿•̀｡)\n\nle serveur ne répond pas";
  const std::string UP_TO_DATE = "Tu as déjà la dernière version, Brisel 1.0.0 (◕‿◕✿)";
  const std::optional<json> NONE;
  const std::optional<json> SAME = KNOWN;
  const std::optional<json> NEWER = with(with(KNOWN, "version", "3.0.0"), "dmg", "x/3.tar.gz");
  const std::optional<json> NOTES = with(KNOWN, "notes", "Corrigé : le stick droit");

  struct Case {
    const char* name;
    std::optional<json> entry;
    bool error;
    bool quiet;
    json latest_after;
    std::string title_after;
    std::string notification;  // empty: none
    std::string alert;         // empty: none
  };
  const Case cases[] = {
      {"none, no error, quiet", NONE, false, true, KNOWN, "Installer Brisel 2.0.0…", "", ""},
      {"none, no error, by hand", NONE, false, false, KNOWN, "Installer Brisel 2.0.0…", "",
       UP_TO_DATE},
      {"none, error, quiet", NONE, true, true, KNOWN, "Installer Brisel 2.0.0…", "", ""},
      {"none, error, by hand", NONE, true, false, KNOWN, "Installer Brisel 2.0.0…", "",
       UNREACHABLE},
      {"same, no error, quiet", SAME, false, true, KNOWN, "Installer Brisel 2.0.0…", "", ""},
      {"same, no error, by hand", SAME, false, false, KNOWN, "Installer Brisel 2.0.0…", "", ""},
      {"same, error, quiet", SAME, true, true, KNOWN, "Installer Brisel 2.0.0…", "", ""},
      {"same, error, by hand", SAME, true, false, KNOWN, "Installer Brisel 2.0.0…", "",
       UNREACHABLE},
      {"newer, no error, quiet", NEWER, false, true, *NEWER, "Installer Brisel 3.0.0…", NEWS, ""},
      {"newer, no error, by hand", NEWER, false, false, *NEWER, "Installer Brisel 3.0.0…", NEWS,
       ""},
      {"newer, error, quiet", NEWER, true, true, *NEWER, "Installer Brisel 3.0.0…", NEWS, ""},
      {"newer, error, by hand", NEWER, true, false, *NEWER, "Installer Brisel 3.0.0…", NEWS, ""},
      {"notes, no error, quiet", NOTES, false, true, *NOTES, "Installer Brisel 2.0.0…", NOTES_NEWS,
       ""},
      {"notes, no error, by hand", NOTES, false, false, *NOTES, "Installer Brisel 2.0.0…",
       NOTES_NEWS, ""},
      {"notes, error, quiet", NOTES, true, true, *NOTES, "Installer Brisel 2.0.0…", NOTES_NEWS, ""},
      {"notes, error, by hand", NOTES, true, false, *NOTES, "Installer Brisel 2.0.0…", NOTES_NEWS,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder seen;
    UpdateFlow flow(seen.hooks());
    flow.update_checked(KNOWN, std::nullopt, true);
    ASSERT_EQ(seen.notifications.size(), 1u);
    seen.notifications.clear();

    const std::optional<std::string> error =
        c.error ? std::optional<std::string>("le serveur ne répond pas") : std::nullopt;
    flow.update_checked(c.entry, error, c.quiet);
    EXPECT_EQ(flow.latest(), c.latest_after);
    EXPECT_EQ(flow.title(), c.title_after);
    EXPECT_TRUE(flow.enabled());
    EXPECT_EQ(seen.notifications, c.notification.empty()
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{c.notification});
    EXPECT_EQ(seen.alerts,
              c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert});
  }
}

TEST(UpdateChecked, WithoutKnownUpdateAQuietCheckIsSilentAndAFirstEntryIsAnnounced) {
  Recorder seen;
  UpdateFlow flow(seen.hooks());
  EXPECT_EQ(flow.title(), "Rechercher une mise à jour…");
  flow.update_checked(std::nullopt, std::nullopt, true);
  flow.update_checked(std::nullopt, "hors ligne", true);
  EXPECT_TRUE(seen.alerts.empty());
  EXPECT_TRUE(seen.notifications.empty());
  EXPECT_EQ(flow.title(), "Rechercher une mise à jour…");
  EXPECT_FALSE(flow.latest());

  flow.update_checked(KNOWN, std::nullopt, true);
  EXPECT_EQ(flow.title(), "Installer Brisel 2.0.0…");
  EXPECT_EQ(seen.notifications.size(), 1u);
}

TEST(OnUpdate, ChecksByHandThenInstallsTheKnownUpdateWithTheEntryDisabled) {
  Recorder seen;
  UpdateFlow flow(seen.hooks());

  // No known update: a check by hand, and the entry stays as it is.
  flow.on_update();
  EXPECT_EQ(seen.checks, std::vector<bool>{false});
  EXPECT_EQ(flow.title(), "Rechercher une mise à jour…");
  EXPECT_TRUE(flow.enabled());
  EXPECT_TRUE(seen.installs.empty());

  // Known update: the install starts with that entry, shown as running.
  flow.update_checked(KNOWN, std::nullopt, false);
  flow.on_update();
  ASSERT_EQ(seen.installs.size(), 1u);
  EXPECT_EQ(seen.installs.front(), KNOWN);
  EXPECT_EQ(flow.title(), "Installation de Brisel 2.0.0…");
  EXPECT_FALSE(flow.enabled());
  EXPECT_EQ(seen.checks.size(), 1u);

  // Installing: nothing starts twice, and a newer entry announced meanwhile
  // leaves the entry saying that the install runs.
  flow.on_update();
  EXPECT_EQ(seen.installs.size(), 1u);
  flow.update_checked(with(KNOWN, "version", "2.1.0"), std::nullopt, true);
  EXPECT_EQ(flow.title(), "Installation de Brisel 2.0.0…");
  EXPECT_FALSE(flow.enabled());
  EXPECT_EQ(seen.notifications.size(), 2u);

  // It fails: the entry offers the known update of this moment again.
  flow.update_failed("la signature ne correspond pas");
  EXPECT_EQ(flow.title(), "Installer Brisel 2.1.0…");
  EXPECT_TRUE(flow.enabled());
  EXPECT_EQ(seen.alerts.size(), 1u);

  // Chosen again, it installs the newer entry.
  flow.on_update();
  ASSERT_EQ(seen.installs.size(), 2u);
  EXPECT_EQ(entry_version(seen.installs.back()), "2.1.0");
  EXPECT_EQ(seen.quits, 0);
}

TEST(Leftovers, GoAtStartAndBeforeEveryCheckWhateverTheFeedSays) {
  Recorder seen;
  UpdateFlow flow(seen.hooks());
  EXPECT_EQ(seen.clean_ups, 1);
  // Quiet checks from the timers, a check by hand, with every kind of
  // result in between.
  flow.check_soon();
  flow.update_checked(std::nullopt, std::nullopt, true);
  flow.check_update(true);
  flow.update_checked(std::nullopt, "hors ligne", true);
  flow.on_update();
  flow.update_checked(KNOWN, std::nullopt, false);
  flow.check_update(true);
  EXPECT_EQ(seen.checks, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(seen.clean_ups, 5);
}

TEST(UpdateFailed, NamesTheErrorAndTheFeedsHostWithoutPortOrUserPart) {
  const std::pair<std::string, std::string> feeds[] = {
      {"https://updates.brisel.example/latest.json", "updates.brisel.example"},
      {"https://127.0.0.1:8443/brisel/latest.json", "127.0.0.1"},
      {"https://releases.example.org:4443/latest.json", "releases.example.org"},
      {"https://lea:secret@dl.example.net/latest.json", "dl.example.net"},
      {"https://lea@dl.example.net:8080/latest.json", "dl.example.net"},
  };
  for (const auto& [feed, host] : feeds) {
    SCOPED_TRACE(feed);
    Recorder seen;
    seen.feed = feed;
    UpdateFlow flow(seen.hooks());
    choose_known_update(flow);
    flow.update_failed("téléchargement : HTTP 404");
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts.front(),
              "La mise à jour n'a pas marché (｡•́︿•̀｡)\n\ntéléchargement : HTTP 404\n\nTu peux "
              "la télécharger sur " +
                  host);
    EXPECT_EQ(flow.title(), "Installer Brisel 2.0.0…");
    EXPECT_TRUE(flow.enabled());
  }
}

TEST(UpdateInstalled, RelaunchesThenQuitsAndStaysWhenTheRelaunchCannotStart) {
  {
    Recorder seen;
    UpdateFlow flow(seen.hooks());
    choose_known_update(flow);
    flow.update_installed("/opt/Brisel.app");
    EXPECT_EQ(seen.relaunched, std::vector<std::string>{"/opt/Brisel.app"});
    EXPECT_EQ(seen.quits, 1);
    EXPECT_TRUE(seen.alerts.empty());
  }
  {
    Recorder seen;
    seen.relaunch_fails = true;
    UpdateFlow flow(seen.hooks());
    choose_known_update(flow);
    flow.update_installed("/opt/Brisel.app");
    EXPECT_EQ(seen.quits, 0);
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_NE(seen.alerts.front().find("le shell ne démarre pas"), std::string::npos);
    EXPECT_EQ(flow.title(), "Installer Brisel 2.0.0…");
    EXPECT_TRUE(flow.enabled());
  }
}

TEST(UpdateOffer, APackageInstallIsThePackageManagersWhateverTheBuild) {
  struct Case {
    std::optional<std::filesystem::path> app;
    std::optional<std::string> missing_channel;
    UpdateOffer offer;
  };
  const std::optional<std::string> NO_KEY = "pas de clé publique";
  const Case cases[] = {
      {std::nullopt, std::nullopt, UpdateOffer::kNone},
      {"/home/ana/.local/share/brisel/Brisel.app", std::nullopt, UpdateOffer::kSelf},
      {"/home/ana/.local/share/brisel/Brisel.app", NO_KEY, UpdateOffer::kNone},
      {"/usr/lib/brisel/Brisel.app", std::nullopt, UpdateOffer::kPackageManager},
      {"/usr/lib/brisel/Brisel.app", NO_KEY, UpdateOffer::kPackageManager},
      {"/usr/local/lib/brisel/Brisel.app", NO_KEY, UpdateOffer::kPackageManager},
      {"/opt/../usr/lib/brisel/Brisel.app", NO_KEY, UpdateOffer::kPackageManager},
      // Only the folder /usr itself counts, not a name that starts alike.
      {"/usr2/Brisel.app", std::nullopt, UpdateOffer::kSelf},
      {"/home/usr/Brisel.app", std::nullopt, UpdateOffer::kSelf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_offer(c.app, c.missing_channel), c.offer)
        << (c.app ? c.app->string() : "development run");
  }
}

TEST(PackageInstall, TheEntrySaysWhoUpdatesAndNoCheckReadsTheFeed) {
  Recorder r;
  std::vector<std::pair<std::string, bool>> shown;
  UpdateHooks hooks = r.hooks();
  hooks.show_entry = [&shown](const std::string& title, bool enabled) {
    shown.emplace_back(title, enabled);
  };
  UpdateFlow flow(std::move(hooks), UpdateOffer::kPackageManager);
  const std::vector<std::pair<std::string, bool>> entry = {
      {"Mises à jour : par le gestionnaire de paquets", true}};
  EXPECT_EQ(shown, entry);

  // The timers' quiet checks say nothing; the entry, chosen, says who
  // updates the app. Neither reads the feed, installs or removes anything.
  flow.check_soon();
  flow.check_update(true);
  EXPECT_TRUE(r.alerts.empty());
  flow.on_update();
  flow.on_update();
  const std::string SAYS =
      "Brisel est installé par le gestionnaire de paquets : il se met à jour avec le reste de ton "
      "système (sudo apt upgrade, ou ta logithèque).";
  EXPECT_EQ(r.alerts, (std::vector<std::string>{SAYS, SAYS}));
  EXPECT_TRUE(r.checks.empty());
  EXPECT_TRUE(r.installs.empty());
  EXPECT_EQ(r.clean_ups, 0);
  EXPECT_EQ(shown, entry);
}

}  // namespace
}  // namespace velkor::menubar
