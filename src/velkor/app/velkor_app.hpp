// The app: `VelkorApp`, the application object that composes the desktop
// layer and the subsystems (the tray's status item and menu, the setup guide,
// the update flow), with the daemon supervisor as its fields and operations (start,
// stop and watch a `brisel --daemon` child, turn its lines into the status,
// hand every line to the line listeners); `main`, the entry of the menu bar
// role.
//
// Thread: everything here runs on the main thread, except `read_output`
// (a reader thread per child), `child_command`, `spawn` and the listener
// list's calls (any thread). Background threads reach the app only through
// the main-thread call.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/desktop/line_listeners.hpp"
#include "velkor/desktop/spawn.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/menubar/supervisor.hpp"
#include "velkor/menubar/tray_watch.hpp"
#include "velkor/menubar/update_flow.hpp"
#include "velkor/onboarding/guide.hpp"

namespace velkor::app {

using desktop::Application;
using desktop::Child;
using desktop::Listeners;
using desktop::MenuItem;
using desktop::Timer;
using desktop::TimerAction;
using menubar::TrayWatch;
using menubar::UpdateFlow;
using menubar::UpdateOffer;

class VelkorApp : public Application, public onboarding::GuideApp {
 public:
  // Builds the status item and menu, removes a stale pause flag, creates
  // the guide, and then either schedules the guide's first-run opening
  // (0.8 s later, while the guide is needed) or starts the daemon. Throws
  // NoDisplayError without a desktop, and the error of `start` when the
  // daemon cannot be started.
  VelkorApp();
  // Stops a daemon child that still runs (SIGTERM, up to 3 s, SIGKILL).
  ~VelkorApp() override;

  // The status item's images in the resource folder.
  const std::filesystem::path ICON_ON;
  const std::filesystem::path ICON_OFF;
  // The image shown while a pane waits (the panel's attention icon).
  const std::filesystem::path ICON_ALERT;

  // The menu entries, from top to bottom with separators between groups:
  // status entry (no action), error entry (no action, hidden while there
  // is no error to show), toggle entry, "Contrôles…", "Guide de
  // démarrage…", the update entry (in a packaged run of a build with an
  // update channel, or in a package install, only), "Quitter Brisel".
  MenuItem status;
  MenuItem error_item;
  MenuItem toggle;
  MenuItem controls_item;
  MenuItem guide_item;
  MenuItem update_item;
  MenuItem quit_item;

  // The update flow and its two timers (the first check soon after start,
  // then one every six hours); a packaged run of a build with an update
  // channel only, absent otherwise. A package install has the flow alone.
  std::unique_ptr<UpdateFlow> updates;
  std::unique_ptr<Timer> check_soon_timer;
  std::unique_ptr<Timer> check_every_timer;
  // The update entry's action (see UpdateFlow::on_update).
  void on_update(MenuItem& item);

  // The current daemon child: the one `start` launched last and that
  // `stop` or its end step has not forgotten. Main thread.
  std::shared_ptr<Child> proc;
  // The line listeners. Add and remove on the main thread.
  const std::shared_ptr<Listeners> listeners;

  // The path of the running executable, "--daemon", then `args`.
  std::vector<std::string> child_command(const std::vector<std::string>& args = {}) const;
  // Starts `child_command(args)` with piped output (see `spawn_process`)
  // and `VELKOR_PARENT_PID` set to this process; returns at once. Throws
  // std::runtime_error when the executable cannot be run.
  std::shared_ptr<Child> spawn(const std::vector<std::string>& args = {}) const override;
  // Whether a current child exists and has not exited.
  bool running() override;
  // Whether the toggle stopped the daemon and nothing started it since.
  bool held_stopped() override { return held_stopped_; }
  // Starts the daemon unless one runs: status "En attente de tmux…", and a
  // reader thread. Throws when the child cannot be started; the current
  // child and the status then stay as they were.
  void start() override;
  // Forgets the current child, stops it if it runs (SIGTERM, up to 3 s,
  // then SIGKILL) and shows "Arrêté"; also without a child. Holds the main
  // thread while the child stops.
  void stop() override;
  // Logs why (`why`, French), then `stop` and `start`; only `start` when no
  // daemon runs. The log then reads, in this order: the reason, the stop
  // asked of the old daemon, its last lines, its end, the new start.
  void restart(std::string_view why) override;
  // The toggle's action: `stop` when a current child is recorded (running or
  // not), which holds the daemon stopped until a start is asked for (the
  // toggle again, the guide's "Connecter"), `start` otherwise. A start that fails shows "Démarrage
  // impossible" and an alert with the error, and logs it.
  void on_toggle(MenuItem& item);
  // Sets the status text (clipped to MAX_STATUS_CHARS), the toggle title
  // ("Arrêter" when running, "Démarrer" otherwise) and the icon (ICON_ON /
  // ICON_OFF).
  // While `waiting`, the panel is asked for attention (ICON_ALERT).
  void set_status(std::string_view text, bool running, bool waiting = false);
  // Shows `line` in the error entry ("Erreur : …"), or hides the entry when
  // `line` is empty.
  void show_error(std::string_view line);

  // Shows the running app to the user, when a second start asks for it: the
  // guide while setup is unfinished, else the controls sheet.
  void show_running();

  // The body of a child's reader thread: reads its lines to the end of
  // output, hands status changes to the main thread (applied only while the
  // child is current), gives every line to the listeners and to the log,
  // then collects the exit and hands the end step to the main thread. Lines
  // are cut at MAX_LINE_BYTES; of the status changes that wait for the main
  // thread only the latest is kept, so a flood of lines never piles up
  // work or memory. `app` may be gone by then; what it no longer exists for
  // is dropped.
  // What a child's reader shares with `stop`: whether the app asked the
  // child to end, and whether the reader has logged its end.
  struct ReaderEnd;
  static void read_output(std::shared_ptr<Child> child, std::shared_ptr<Listeners> listeners,
                          std::weak_ptr<VelkorApp*> app, std::shared_ptr<ReaderEnd> end);

  // The action of "Quitter Brisel": closes the guide's window if one is
  // open, stops the daemon and ends the app.
  void on_quit(MenuItem& item);

  // Whether the setup guide has a window open.
  bool guide_has_window() const { return guide && guide->has_window(); }

  // The first-run timer's action: stops the timer and shows the guide.
  void show_guide_once(Timer& timer);

  // What the guide asks of the app.
  std::shared_ptr<Listeners> line_listeners() override { return listeners; }

  // The setup guide, created at start, after the stale pause flag is gone.
  std::unique_ptr<onboarding::Guide> guide;
  // The first-run timer (0.8 s, one shot), while the guide is needed.
  std::unique_ptr<Timer> first_run;

 private:
  void end_step(const std::shared_ptr<Child>& child, const std::string& last_error);
  void on_no_tray();
  // Creates the update flow for `offer` (kSelf or kPackageManager) and, for
  // the app's own updates, starts its timers.
  void start_updates(UpdateOffer offer);

  bool held_stopped_ = false;
  // The reader's end of the current child.
  std::shared_ptr<ReaderEnd> reader_end_;
  // Lives as long as the app: work handed to the main thread checks it.
  std::shared_ptr<VelkorApp*> self_;
  // Tells the user when no panel shows the status item.
  TrayWatch tray_watch_;
};

// The menu bar role: builds the app and runs the event loop until the app
// ends. Returns the exit status; without a desktop it writes one line on
// standard error and returns 1.
int main();

// The program that `child_command` starts: the executable's path as it was
// when the app started, while a file is there (a bundle replaced in place
// gives the new one, the version a relaunch would run), else the running
// image itself through /proc/self/exe (its file was removed).
std::filesystem::path daemon_program();

// Tests only: the program that `child_command` starts instead of the running
// executable (empty: the running executable again).
void set_child_program_for_testing(std::filesystem::path program);

}  // namespace velkor::app
