// The menu bar app's start-up, its quit, the Dock timer and the entry of the
// menu bar role.
#include "velkor/menubar/velkor_app.hpp"

#include <signal.h>

#include <exception>

#include "velkor/output.hpp"
#include "velkor/paths.hpp"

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
      controls_item("Contrôles…", [this](MenuItem&) { guide->show("controls"); }),
      guide_item("Guide de démarrage…", [this](MenuItem&) { guide->show("guide"); }),
      quit_item("Quitter Brisel", [this](MenuItem& item) { on_quit(item); }),
      listeners(std::make_shared<Listeners>()),
      self_(std::make_shared<VelkorApp*>(this)) {
  // The update entry of a packaged run goes before the quit entry.
  set_menu({&status, SEPARATOR, &toggle, &controls_item, &guide_item, SEPARATOR, &quit_item});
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
