// The update flow of the menu bar app: the update entry's states, what a
// check's result and a finished or failed install do, and the timers that
// check the feed quietly. `UpdateFlow` holds the decisions and the known
// update; it reaches the desktop, the network and the app only through the
// `UpdateHooks` it is given, so that it runs without any of them. The app's
// own hooks (background threads, alerts, the notification, quitting) are
// wired in `VelkorApp`.
//
// Entry states:
//   no known update   "Rechercher une mise à jour…"   enabled: checks by hand
//   known update      "Installer Brisel {version}…"   enabled: installs
//   installing        "Installation de Brisel {version}…"   disabled
// A package install has one state: "Mises à jour : par le gestionnaire de
// paquets", whose check by hand says where updates come from; it never reads
// the feed, installs nor removes anything.
//
// Thread: main thread only. The hooks `start_check` and `start_install` run
// their work elsewhere and come back through the main-thread call.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velkor::menubar {

// The repeating check's interval (six hours) and the delay of the first
// check after start.
inline constexpr double UPDATE_EVERY_SECONDS = 21600;
inline constexpr double CHECK_SOON_SECONDS = 20;

inline constexpr const char* UPDATE_CHECK_TITLE = "Rechercher une mise à jour…";
inline constexpr const char* PACKAGE_UPDATES_TITLE =
    "Mises à jour : par le gestionnaire de paquets";

// Who updates the running app, decided once at start.
enum class UpdateOffer {
  kNone,            // a development run, or a build without an update channel
  kSelf,            // the app's own updater, from the feed
  kPackageManager,  // a package install: the system's package manager
};

// The offer for the running bundle `app` (absent in a development run) of a
// build whose update channel lacks `missing_channel` (absent when it has
// one): a package install is the package manager's whatever the build.
UpdateOffer update_offer(const std::optional<std::filesystem::path>& app,
                         const std::optional<std::string>& missing_channel);

// What the flow asks of the world around it.
struct UpdateHooks {
  // Shows the update entry with this title, enabled (its action is
  // `on_update`) or disabled (no action).
  std::function<void(const std::string& title, bool enabled)> show_entry;
  // An alert titled "Brisel" with this text.
  std::function<void(const std::string& text)> alert;
  // A user notification: title, subtitle, body.
  std::function<void(const std::string&, const std::string&, const std::string&)> notify;
  // Reads the feed away from the main thread, then hands the result to
  // `update_checked` on the main thread.
  std::function<void(bool quiet)> start_check;
  // Removes, away from the main thread, what killed installs left beside
  // the app and in the temporary folder (see updater::remove_leftovers);
  // returns at once.
  std::function<void()> remove_leftovers;
  // Installs `entry` away from the main thread, then hands the installed
  // app's path to `update_installed`, or the error to `update_failed`, on the
  // main thread.
  std::function<void(const nlohmann::json& entry)> start_install;
  // Starts the shell that reopens the app at this path once this process is
  // gone. Throws when it cannot.
  std::function<void(const std::filesystem::path& app)> relaunch;
  // Quits as "Quitter Brisel" does.
  std::function<void()> quit;
  // The running app's version (for "Tu as déjà la dernière version").
  std::function<std::string()> current_version;
  // The host name of the update server, for the failure alert.
  std::function<std::string()> feed_host;
};

class UpdateFlow {
 public:
  // Shows the entry in its first state: no known update; and removes what
  // killed installs left. With `offer` kPackageManager, shows the package
  // install's one state and touches nothing. Takes kSelf or kPackageManager.
  explicit UpdateFlow(UpdateHooks hooks, UpdateOffer offer = UpdateOffer::kSelf);

  // The known update: the feed entry last announced; absent at start and
  // never cleared afterwards.
  const std::optional<nlohmann::json>& latest() const { return latest_; }
  // The entry as last shown.
  const std::string& title() const { return title_; }
  bool enabled() const { return enabled_; }

  // The action of the one-shot timer and of the repeating one: a quiet check.
  void check_soon() { check_update(true); }
  // Removes what killed installs left, whatever the feed will say, and
  // starts a check; a quiet one speaks only about a new version. In a
  // package install, a check by hand tells where updates come from, a quiet
  // one does nothing.
  void check_update(bool quiet);
  // A check's result: its entry or absent, its error's text or absent, and
  // whether it was quiet. The first case that applies: an entry other than
  // the known update (every field compared) becomes it, retitles the entry
  // and shows a notification; an error of a check by hand shows the
  // "cannot reach" alert; a check by hand that found nothing shows the
  // "latest version" alert; anything else shows nothing.
  void update_checked(const std::optional<nlohmann::json>& entry,
                      const std::optional<std::string>& error, bool quiet);
  // The entry's action: without a known update a check by hand; with one,
  // the entry is disabled and the install starts.
  void on_update();
  // A failed install: the entry offers the known update again, and an
  // alert tells the error and where to download the app.
  void update_failed(const std::string& error);
  // A finished install: the relaunch shell starts, then the app quits. When
  // the shell cannot start, the app stays and the failure is shown as for a
  // failed install: quitting would leave the user without a running app.
  void update_installed(const std::filesystem::path& app);

  // The texts, exactly as the user sees them.
  static std::string install_title(const std::string& version);
  static std::string installing_title(const std::string& version);
  static std::string unreachable_text(const std::string& error);
  static std::string up_to_date_text(const std::string& current);
  static std::string failed_text(const std::string& error, const std::string& host);

 private:
  void show(std::string title, bool enabled);
  std::string latest_version() const;

  UpdateHooks hooks_;
  UpdateOffer offer_;
  std::optional<nlohmann::json> latest_;
  std::string title_;
  bool enabled_ = true;
};

// The version an entry names ("version" as text; empty when it is not one).
std::string entry_version(const nlohmann::json& entry);

// Tests only: the delay of the first check and the interval of the repeating
// one that the app's timers use (by default CHECK_SOON_SECONDS and
// UPDATE_EVERY_SECONDS).
void set_update_timing_for_testing(double first_seconds, double every_seconds);
double check_soon_seconds();
double update_every_seconds();

}  // namespace velkor::menubar
