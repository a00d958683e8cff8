// The daemon supervision of `VelkorApp`: the operations that start, stop and
// watch its daemon child (the status rules are in menubar/supervisor.cpp).
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "velkor/app/velkor_app.hpp"
#include "velkor/desktop/app_log.hpp"
#include "velkor/menubar/supervisor.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"

namespace velkor::app {
using namespace desktop;
using namespace menubar;
namespace fs = std::filesystem;

namespace {

// How a child's end reads in the log; `code` is its exit code, or minus the
// signal that killed it.
std::string end_line(pid_t pid, int code, bool asked) {
  const std::string process = "processus " + std::to_string(pid);
  if (asked)
    return "démon arrêté comme demandé (" + process + ", code " + std::to_string(code) + ")";
  if (code < 0) {
    const char* name = ::sigabbrev_np(-code);
    return "le démon a été tué par le signal " + std::to_string(-code) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : std::string()) + " (" + process +
           ")";
  }
  return "le démon s'est terminé de lui-même (" + process + ", code " + std::to_string(code) + ")";
}

fs::path& child_program_override() {
  static fs::path program;
  return program;
}

// The executable's path when the module was loaded, that is at the start of
// the process, before anything could replace or remove its file.
const fs::path START_EXECUTABLE = [] {
  try {
    return executable_path();
  } catch (const std::runtime_error&) {
    return fs::path();
  }
}();

}  // namespace

fs::path daemon_program() {
  if (!START_EXECUTABLE.empty() && ::access(START_EXECUTABLE.c_str(), X_OK) == 0) {
    return START_EXECUTABLE;
  }
  // The file is gone: the kernel still runs this image through the link.
  return "/proc/self/exe";
}

void set_child_program_for_testing(fs::path program) {
  child_program_override() = std::move(program);
}

std::vector<std::string> VelkorApp::child_command(const std::vector<std::string>& args) const {
  const fs::path& program = child_program_override();
  std::vector<std::string> command{program.empty() ? daemon_program().string() : program.string(),
                                   "--daemon"};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::shared_ptr<Child> VelkorApp::spawn(const std::vector<std::string>& args) const {
  return spawn_process(child_command(args), ::getpid());
}

struct VelkorApp::ReaderEnd {
  std::atomic<bool> stop_asked{false};
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;

  void mark_done() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    done_changed.notify_all();
  }
  // Waits up to `seconds` for the reader to log the end.
  void wait_done(double seconds) {
    std::unique_lock lock(mutex);
    done_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; });
  }
};

bool VelkorApp::running() { return proc && !proc->exited(); }

void VelkorApp::start() {
  if (running()) return;
  std::shared_ptr<Child> child = spawn();
  proc = child;
  held_stopped_ = false;
  reader_end_ = std::make_shared<ReaderEnd>();
  show_error({});
  set_status(STATUS_WAITING, true);
  log_line("démon démarré (processus " + std::to_string(child->pid()) + ")");
  // The reader never keeps the process alive: it is detached and holds only
  // what it shares with the app.
  std::thread(read_output, child, listeners, std::weak_ptr<VelkorApp*>(self_), reader_end_)
      .detach();
}

void VelkorApp::stop() {
  std::shared_ptr<Child> child = std::exchange(proc, nullptr);
  std::shared_ptr<ReaderEnd> end = std::exchange(reader_end_, nullptr);
  if (child && !child->exited()) {
    log_line("arrêt du démon (processus " + std::to_string(child->pid()) + ")");
    if (end) end->stop_asked = true;
    child->signal(SIGTERM);
    if (!child->wait_for(3.0)) child->signal(SIGKILL);
    // Its reader logs its last lines and its end before anything that
    // follows the stop (a new start) is logged; a grandchild that keeps the
    // output open only delays that by a moment.
    if (end) end->wait_done(1.0);
  }
  set_status(STATUS_STOPPED, false);
}

void VelkorApp::restart(std::string_view why) {
  if (running()) {
    log_line("redémarrage du démon : " + std::string(why));
    stop();
  }
  start();
}

void VelkorApp::on_toggle(MenuItem&) {
  if (proc) {
    stop();
    held_stopped_ = true;
    return;
  }
  try {
    start();
  } catch (const std::exception& error) {
    log_line(std::string("le démon n'a pas pu démarrer : ") + error.what());
    set_status(STATUS_START_FAILED, false);
    show_error(error.what());
    alert("Brisel", std::string("Le démon de Brisel n'a pas pu démarrer : ") + error.what() +
                        "\n\nLe journal : " + app_log().path().string());
  }
}

void VelkorApp::set_status(std::string_view text, bool running, bool waiting) {
  status.set_title(clip_label(text, MAX_STATUS_CHARS));
  set_tooltip(tray_tooltip(status.title()));
  toggle.set_title(std::string(running ? TOGGLE_STOP : TOGGLE_START));
  set_icon(running ? ICON_ON : ICON_OFF);
  set_attention(waiting ? ICON_ALERT : std::filesystem::path());
}

void VelkorApp::show_error(std::string_view line) {
  if (line.empty()) {
    error_item.set_visible(false);
    return;
  }
  error_item.set_title(clip_label(error_entry_text(line), MAX_ERROR_CHARS));
  error_item.set_visible(true);
}

namespace {

// The latest status change of one child that waits for the main thread.
struct PendingStatus {
  std::mutex mutex;
  std::optional<StatusChange> change;
};

}  // namespace

void VelkorApp::read_output(std::shared_ptr<Child> child, std::shared_ptr<Listeners> listeners,
                            std::weak_ptr<VelkorApp*> app, std::shared_ptr<ReaderEnd> end) {
  auto pending = std::make_shared<PendingStatus>();
  StatusLines statuses;
  LowBatteryNotice low_battery;
  std::string last_error;
  std::vector<std::string> log_batch;
  auto handle_line = [&](std::string&& raw) {
    std::string line = daemon_line(to_valid_utf8(raw));
    if (std::optional<StatusChange> change = statuses.next(line)) {
      std::lock_guard lock(pending->mutex);
      // A change already waiting is replaced: the main thread applies only
      // the latest, and one queued call serves them all.
      const bool queued = pending->change.has_value();
      pending->change = std::move(*change);
      if (!queued) {
        call_on_main([app, child, pending] {
          std::optional<StatusChange> latest;
          {
            std::lock_guard lock(pending->mutex);
            latest = std::exchange(pending->change, std::nullopt);
          }
          std::shared_ptr<VelkorApp*> alive = app.lock();
          if (latest && alive && (*alive)->proc == child) {
            (*alive)->set_status(latest->text, latest->running, latest->waiting);
          }
        });
      }
    }
    if (std::optional<Battery> battery = battery_for_line(line)) {
      if (std::optional<std::string> body = low_battery.next(*battery)) {
        call_on_main([app, body = std::move(*body)] {
          if (std::shared_ptr<VelkorApp*> alive = app.lock())
            (*alive)->notify("Brisel", std::string(LOW_BATTERY_SUMMARY), body);
        });
      }
    }
    if (is_error_line(line)) last_error = line;
    log_batch.push_back("démon : " + line);
    listeners->call(line);
  };
  LineSplitter splitter(MAX_LINE_BYTES);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(child->output(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer.data(), static_cast<size_t>(n)), handle_line);
    // The lines of one read go to the log in one write.
    app_log().write_all(log_batch);
    log_batch.clear();
  }
  splitter.finish(handle_line);
  app_log().write_all(log_batch);
  const int code = child->wait();
  log_line(end_line(child->pid(), code, end->stop_asked));
  end->mark_done();
  call_on_main([app, child, last_error = std::move(last_error)] {
    if (std::shared_ptr<VelkorApp*> alive = app.lock()) (*alive)->end_step(child, last_error);
  });
}

void VelkorApp::end_step(const std::shared_ptr<Child>& child, const std::string& last_error) {
  if (proc != child) return;
  proc = nullptr;
  if (!status.title().starts_with("Déjà")) {
    const int code = child->exit_code().value_or(-1);
    set_status(stopped_with_code(code), false);
    // What the user must fix: the daemon's last error line.
    if (code != 0) show_error(last_error);
  }
  listeners->call(std::nullopt);
}

}  // namespace velkor::app
