// The menu bar app's start-up, its quit and the entry of the menu bar role.
#include "velkor/app/velkor_app.hpp"

#include <signal.h>
#include <unistd.h>

#include <exception>

#include "velkor/desktop/app_log.hpp"
#include "velkor/desktop/bundle.hpp"
#include "velkor/desktop/single_instance.hpp"
#include "velkor/menubar/platform_texts.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"
#include "velkor/updater/feed.hpp"

namespace velkor::app {
using namespace desktop;
using namespace menubar;
namespace fs = std::filesystem;

namespace {

fs::path resource(const char* name) { return paths().resource_dir / name; }

}  // namespace

VelkorApp::VelkorApp()
    : Application("Brisel", resource("menubar-off.png"), /*quit_button=*/false),
      ICON_ON(resource("menubar-on.png")),
      ICON_OFF(resource("menubar-off.png")),
      ICON_ALERT(resource("menubar-alert.png")),
      status(std::string(STATUS_STOPPED)),
      error_item(""),
      toggle(std::string(TOGGLE_START), [this](MenuItem& item) { on_toggle(item); }),
      controls_item("Contrôles…", [this](MenuItem&) { guide->show("controls"); }),
      guide_item("Guide de démarrage…", [this](MenuItem&) { guide->show("guide"); }),
      update_item(UPDATE_CHECK_TITLE, [this](MenuItem& item) { on_update(item); }),
      quit_item("Quitter Brisel", [this](MenuItem& item) { on_quit(item); }),
      listeners(std::make_shared<Listeners>()),
      self_(std::make_shared<VelkorApp*>(this)),
      tray_watch_([this] { on_no_tray(); }) {
  log_line("Brisel " BRISEL_VERSION " démarre (processus " + std::to_string(::getpid()) + ")");
  error_item.set_visible(false);
  // The guide's two entries go right after the toggle, and the update entry
  // of a packaged run before the quit entry; a build without an update
  // channel has none, and its log says why. A package install's entry says
  // that the package manager updates it.
  const std::optional<fs::path> app = desktop::app_path();
  const std::optional<std::string> missing =
      app ? updater::missing_channel() : std::optional<std::string>();
  const UpdateOffer offer = update_offer(app, missing);
  if (offer == UpdateOffer::kPackageManager) {
    log_line("mises à jour : par le gestionnaire de paquets (" + app->string() + ")");
  } else if (app && missing) {
    log_line("pas de mises à jour dans cette version : " + *missing);
  }
  std::vector<MenuItem*> menu{&status,        &error_item, SEPARATOR, &toggle,
                              &controls_item, &guide_item, SEPARATOR};
  if (offer != UpdateOffer::kNone) menu.push_back(&update_item);
  menu.push_back(&quit_item);
  set_menu(menu);
  set_tooltip(tray_tooltip(status.title()));
  // A daemon does nothing while the pause flag exists: a flag left behind
  // by an earlier run goes before any daemon starts.
  fs::remove(paths().PAUSE_FLAG);
  guide = std::make_unique<onboarding::Guide>(*this);
  // On a first run the guide opens by itself and the daemon waits for it.
  if (onboarding::Guide::needed()) {
    first_run = std::make_unique<Timer>(0.8, [this](Timer& timer) { show_guide_once(timer); });
  } else {
    start();
  }
  // Only a packaged run with an update channel updates itself: a
  // development run never checks, a package install leaves it to apt.
  if (offer != UpdateOffer::kNone) start_updates(offer);
}

void VelkorApp::show_guide_once(Timer& timer) {
  timer.stop();
  guide->show("guide");
}

VelkorApp::~VelkorApp() {
  self_.reset();
  first_run.reset();
  guide.reset();
  if (std::shared_ptr<Child> child = std::exchange(proc, nullptr)) {
    if (!child->exited()) {
      child->signal(SIGTERM);
      if (!child->wait_for(3.0)) child->signal(SIGKILL);
    }
  }
}

void VelkorApp::on_quit(MenuItem&) {
  // The guide's window, when there is one, closes first (and may start the
  // daemon, which the next step stops again).
  guide->close();
  stop();
  log_line("Brisel s'arrête");
  quit();
}

void VelkorApp::show_running() {
  // The app was started again (its launcher chosen once more): the user
  // wants to see it. Its window is the guide while setup is unfinished, the
  // controls sheet afterwards.
  guide->show(onboarding::Guide::needed() ? "guide" : "controls");
}

void VelkorApp::on_no_tray() {
  log_line(
      "aucune barre d'état n'accueille l'icône (pas d'org.kde.StatusNotifierWatcher sur le bus "
      "de session) ; sur GNOME : gnome-shell-extension-appindicator");
  notify("Brisel", std::string(NO_TRAY_SUMMARY), std::string(NO_TRAY_BODY));
}

int main() {
  try {
    paths();
    SingleInstance instance;
    if (instance.role() == SingleInstance::Role::kSecond) {
      instance.show_other();
      write_error_line("brisel: Brisel tourne déjà : son icône est dans la barre d'état.");
      return 0;
    }
    VelkorApp app;
    instance.serve([&app] { app.show_running(); },
                   [&app] {
                     MenuItem& quit_item = app.quit_item;
                     app.on_quit(quit_item);
                   });
    app.run();
    return 0;
  } catch (const std::exception& error) {
    write_error_line(std::string("brisel: ") + error.what());
    log_line(std::string("erreur : ") + error.what());
    return 1;
  }
}

}  // namespace velkor::app
