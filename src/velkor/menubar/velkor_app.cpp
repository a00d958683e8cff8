// The menu bar app's start-up, its quit, the Dock timer and the entry of the
// menu bar role.
#include "velkor/menubar/velkor_app.hpp"

#include <signal.h>

#include <exception>

#include "velkor/output.hpp"
#include "velkor/paths.hpp"
#include "velkor/updater/bundle.hpp"

namespace velkor::menubar {
namespace fs = std::filesystem;

namespace {

fs::path resource(const char* name) { return paths().resource_dir / name; }

}  // namespace

VelkorApp::VelkorApp()
    : Application("Brisel", resource("menubar-off.png"), /*template_image=*/true,
                  /*quit_button=*/false),
      ICON_ON(resource("menubar-on.png")),
      ICON_OFF(resource("menubar-off.png")),
      status(std::string(STATUS_STOPPED)),
      toggle(std::string(TOGGLE_START), [this](MenuItem& item) { on_toggle(item); }),
      update_item(UPDATE_CHECK_TITLE, [this](MenuItem& item) { on_update(item); }),
      quit_item("Quitter Brisel", [this](MenuItem& item) { on_quit(item); }),
      listeners(std::make_shared<Listeners>()),
      self_(std::make_shared<VelkorApp*>(this)) {
  // The guide's two entries ("Contrôles…", "Guide de démarrage…") go after
  // the toggle, and the update entry of a packaged run before the quit entry.
  const bool packaged = updater::app_path().has_value();
  std::vector<MenuItem*> menu{&status, SEPARATOR, &toggle, SEPARATOR};
  if (packaged) menu.push_back(&update_item);
  menu.push_back(&quit_item);
  set_menu(menu);
  // A daemon does nothing while the pause flag exists: a flag left behind
  // by an earlier run goes before any daemon starts.
  fs::remove(paths().PAUSE_FLAG);
  start();
  // Only a packaged run updates itself: a development run never checks.
  if (packaged) start_updates();
}

VelkorApp::~VelkorApp() {
  self_.reset();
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
  stop();
  quit();
}

TimerAction hide_dock_icon(VelkorApp& app) {
  return [&app](Timer& timer) {
    timer.stop();
    if (!app.guide_has_window()) app.set_activation_policy(ActivationPolicy::kAccessory);
  };
}

int main() {
  try {
    paths();
    VelkorApp app;
    Timer dock(0.5, hide_dock_icon(app));
    app.run();
    return 0;
  } catch (const std::exception& error) {
    write_error_line(std::string("brisel: ") + error.what());
    return 1;
  }
}

}  // namespace velkor::menubar
