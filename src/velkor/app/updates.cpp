// The update flow's wiring into the app: the update entry, the timers, and
// the background threads that check the feed and install an update.
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include "velkor/app/velkor_app.hpp"
#include "velkor/desktop/app_log.hpp"
#include "velkor/desktop/bundle.hpp"
#include "velkor/updater/feed.hpp"
#include "velkor/updater/installer.hpp"

namespace velkor::app {
using namespace desktop;
using namespace menubar;
using nlohmann::json;

namespace {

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

void VelkorApp::start_updates(UpdateOffer offer) {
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
  hooks.current_version = [] { return desktop::current_version(); };
  hooks.feed_host = [] { return updater::feed_host(); };
  updates = std::make_unique<UpdateFlow>(std::move(hooks), offer);
  if (offer != UpdateOffer::kSelf) return;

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

}  // namespace velkor::app
