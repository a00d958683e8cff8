// The update flow's decisions (`UpdateFlow`), and its wiring into the menu
// bar app: the update entry, the timers, and the background threads that
// check the feed and install an update.
#include "velkor/menubar/update_flow.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "velkor/menubar/app_log.hpp"
#include "velkor/menubar/platform_texts.hpp"
#include "velkor/menubar/velkor_app.hpp"
#include "velkor/updater/bundle.hpp"
#include "velkor/updater/feed.hpp"
#include "velkor/updater/installer.hpp"

namespace velkor::menubar {
using nlohmann::json;

namespace {

double first_check_seconds = CHECK_SOON_SECONDS;
double every_check_seconds = UPDATE_EVERY_SECONDS;

std::string message_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "erreur inconnue";
  }
}

}  // namespace

void set_update_timing_for_testing(double first_seconds, double every_seconds) {
  first_check_seconds = first_seconds;
  every_check_seconds = every_seconds;
}
double check_soon_seconds() { return first_check_seconds; }
double update_every_seconds() { return every_check_seconds; }

std::string entry_version(const json& entry) {
  const auto found = entry.find("version");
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

UpdateFlow::UpdateFlow(UpdateHooks hooks) : hooks_(std::move(hooks)) {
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
  hooks_.remove_leftovers();
  hooks_.start_check(quiet);
}

void UpdateFlow::update_checked(const std::optional<json>& entry,
                                const std::optional<std::string>& error, bool quiet) {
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
  if (!enabled_) return;
  if (!latest_) {
    check_update(false);
    return;
  }
  const json entry = *latest_;
  show(installing_title(entry_version(entry)), false);
  hooks_.start_install(entry);
}

void UpdateFlow::update_failed(const std::string& error) {
  show(install_title(latest_version()), true);
  hooks_.alert(failed_text(error, hooks_.feed_host()));
}

void UpdateFlow::update_installed(const std::filesystem::path& app) {
  try {
    hooks_.relaunch(app);
  } catch (const std::exception& error) {
    update_failed(error.what());
    return;
  }
  hooks_.quit();
}

// ---- The app's flow ----

void VelkorApp::start_updates() {
  std::weak_ptr<VelkorApp*> app(self_);
  // Work handed back from a background thread runs only while the app lives.
  auto on_main = [app](std::function<void(UpdateFlow&)> work) {
    call_on_main([app, work = std::move(work)] {
      if (std::shared_ptr<VelkorApp*> self = app.lock()) {
        if ((*self)->updates) work(*(*self)->updates);
      }
    });
  };
  UpdateHooks hooks;
  hooks.show_entry = [this](const std::string& title, bool enabled) {
    update_item.set_title(title);
    if (enabled) {
      update_item.set_action([this](MenuItem& item) { on_update(item); });
    } else {
      update_item.set_action({});
    }
  };
  hooks.alert = [this](const std::string& text) { alert("Brisel", text); };
  hooks.notify = [this](const std::string& title, const std::string& subtitle,
                        const std::string& body) { notify(title, subtitle, body); };
  // Detached threads: a check or an install never keeps the app alive.
  hooks.start_check = [on_main](bool quiet) {
    std::thread([on_main, quiet] {
      std::optional<json> entry;
      std::optional<std::string> error;
      try {
        entry = updater::check();
      } catch (...) {
        error = message_of(std::current_exception());
        // A quiet check's failure is shown to nobody: the log keeps it.
        log_line("mise à jour : lecture du flux impossible : " + *error);
      }
      on_main([entry = std::move(entry), error = std::move(error), quiet](UpdateFlow& flow) {
        flow.update_checked(entry, error, quiet);
      });
    }).detach();
  };
  hooks.remove_leftovers = [] { std::thread([] { updater::remove_leftovers(); }).detach(); };
  hooks.start_install = [on_main](const json& entry) {
    std::thread([on_main, entry] {
      try {
        std::filesystem::path installed = updater::install(entry);
        on_main([installed = std::move(installed)](UpdateFlow& flow) {
          flow.update_installed(installed);
        });
      } catch (...) {
        std::string error = message_of(std::current_exception());
        log_line("mise à jour : installation impossible : " + error);
        on_main([error = std::move(error)](UpdateFlow& flow) { flow.update_failed(error); });
      }
    }).detach();
  };
  hooks.relaunch = [](const std::filesystem::path& installed) {
    updater::relaunch_after_exit(installed);
  };
  hooks.quit = [this] { on_quit(quit_item); };
  hooks.current_version = [] { return updater::current_version(); };
  hooks.feed_host = [] { return updater::feed_host(); };
  updates = std::make_unique<UpdateFlow>(std::move(hooks));

  // Both timers count from start: the first check soon, then every six hours.
  check_soon_timer = std::make_unique<Timer>(check_soon_seconds(), [this](Timer& timer) {
    timer.stop();
    updates->check_soon();
  });
  check_every_timer = std::make_unique<Timer>(update_every_seconds(),
                                              [this](Timer&) { updates->check_update(true); });
}

void VelkorApp::on_update(MenuItem&) {
  if (updates) updates->on_update();
}

}  // namespace velkor::menubar
