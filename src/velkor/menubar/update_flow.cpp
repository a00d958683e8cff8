// The update flow's decisions (`UpdateFlow`) and the timing of its checks.
#include "velkor/menubar/update_flow.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "velkor/desktop/package_install.hpp"
#include "velkor/menubar/platform_texts.hpp"

namespace velkor::menubar {
using nlohmann::json;

namespace {

// Defaults that only set_update_timing_for_testing replaces; the two getters read them at each
// call.
double first_check_seconds = CHECK_SOON_SECONDS;
double every_check_seconds = UPDATE_EVERY_SECONDS;

}  // namespace

void set_update_timing_for_testing(double first_seconds, double every_seconds) {
  first_check_seconds = first_seconds;
  every_check_seconds = every_seconds;
}
double check_soon_seconds() { return first_check_seconds; }
double update_every_seconds() { return every_check_seconds; }

std::string entry_version(const json& entry) {
  const auto found = entry.find("version");
  // An entry without a string "version" gives an empty version, which then appears as such in the
  // titles.
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// ---- Decisions ----

std::string UpdateFlow::install_title(const std::string& version) {
  return "Installer Brisel " + version + "…";
}

std::string UpdateFlow::installing_title(const std::string& version) {
  return "Installation de Brisel " + version + "…";
}

std::string UpdateFlow::unreachable_text(const std::string& error) {
  return "Je n'arrive pas à joindre le serveur des mises à jour (｡•́︿•̀｡)\n\n" + error;
}

std::string UpdateFlow::up_to_date_text(const std::string& current) {
  return "Tu as déjà la dernière version, Brisel " + current + " (◕‿◕✿)";
}

std::string UpdateFlow::failed_text(const std::string& error, const std::string& host) {
  return "La mise à jour n'a pas marché (｡•́︿•̀｡)\n\n" + error + "\n\nTu peux la télécharger sur " +
         host;
}

UpdateOffer update_offer(const std::optional<std::filesystem::path>& app,
                         const std::optional<std::string>& missing_channel) {
  // Without an app path nothing is offered. A package install wins even when a channel is missing.
  if (!app) return UpdateOffer::kNone;
  if (desktop::package_install(*app)) return UpdateOffer::kPackageManager;
  return missing_channel ? UpdateOffer::kNone : UpdateOffer::kSelf;
}

UpdateFlow::UpdateFlow(UpdateHooks hooks, UpdateOffer offer)
    : hooks_(std::move(hooks)), offer_(offer) {
  // A package-manager flow keeps its entry enabled and never removes leftovers.
  if (offer_ == UpdateOffer::kPackageManager) {
    show(PACKAGE_UPDATES_TITLE, true);
    return;
  }
  show(UPDATE_CHECK_TITLE, true);
  hooks_.remove_leftovers();
}

void UpdateFlow::show(std::string title, bool enabled) {
  title_ = std::move(title);
  enabled_ = enabled;
  hooks_.show_entry(title_, enabled_);
}

std::string UpdateFlow::latest_version() const {
  return latest_ ? entry_version(*latest_) : std::string();
}

void UpdateFlow::check_update(bool quiet) {
  // A package-manager flow never starts a check; the text is shown only for a check asked by hand.
  if (offer_ == UpdateOffer::kPackageManager) {
    if (!quiet) hooks_.alert(std::string(PACKAGE_UPDATES_TEXT));
    return;
  }
  hooks_.remove_leftovers();
  hooks_.start_check(quiet);
}

void UpdateFlow::update_checked(const std::optional<json>& entry,
                                const std::optional<std::string>& error, bool quiet) {
  // An entry equal to the known one neither notifies nor retitles, and with no error it shows
  // nothing even when asked by hand. So each new entry is announced once.
  if (entry && entry != latest_) {
    latest_ = entry;
    const std::string version = entry_version(*entry);
    // While an install runs, its entry keeps saying so; a failed install
    // then offers the known update of that moment.
    if (enabled_) show(install_title(version), true);
    hooks_.notify("Brisel", "Brisel " + version + " est là !", std::string(UPDATE_NEWS_BODY));
  } else if (!quiet && error) {
    hooks_.alert(unreachable_text(*error));
  } else if (!quiet && !entry) {
    hooks_.alert(up_to_date_text(hooks_.current_version()));
  }
}

void UpdateFlow::on_update() {
  // enabled_ is false only while an install runs, so a second click then does nothing. Before any
  // update is known, a click runs a check by hand.
  if (!enabled_) return;
  if (!latest_) {
    check_update(false);
    return;
  }
  // The entry is copied before the install starts, so the install gets the entry of this moment.
  const json entry = *latest_;
  show(installing_title(entry_version(entry)), false);
  hooks_.start_install(entry);
}

void UpdateFlow::update_failed(const std::string& error) {
  // Re-enables the entry under the latest known version. That version is empty when none is known.
  show(install_title(latest_version()), true);
  hooks_.alert(failed_text(error, hooks_.feed_host()));
}

void UpdateFlow::update_installed(const std::filesystem::path& app) {
  try {
    // A relaunch that throws takes the failure path and keeps the app running; the app quits only
    // after a relaunch that returned.
    hooks_.relaunch(app);
  } catch (const std::exception& error) {
    update_failed(error.what());
    return;
  }
  hooks_.quit();
}

}  // namespace velkor::menubar
