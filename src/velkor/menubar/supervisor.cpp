// The daemon supervisor: the listener list, and the operations of
// `VelkorApp` that start, stop and watch its daemon child (the status rules
// are in status_rules.cpp).
#include "velkor/menubar/supervisor.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <thread>

#include "velkor/menubar/velkor_app.hpp"
#include "velkor/output.hpp"

namespace velkor::menubar {
namespace fs = std::filesystem;

// ---- Listeners ----

Listeners::Id Listeners::add(LineListener listener) {
  std::lock_guard lock(mutex_);
  const Id id = next_id_++;
  list_.emplace_back(id, std::move(listener));
  return id;
}

void Listeners::remove(Id id) {
  std::lock_guard lock(mutex_);
  std::erase_if(list_, [id](const auto& entry) { return entry.first == id; });
}

size_t Listeners::size() const {
  std::lock_guard lock(mutex_);
  return list_.size();
}

void Listeners::call(const std::optional<std::string>& line) const {
  std::vector<std::pair<Id, LineListener>> copy;
  {
    std::lock_guard lock(mutex_);
    copy = list_;
  }
  for (const auto& [id, listener] : copy) {
    // A failing listener must not stop the reader from draining the pipe.
    try {
      listener(line);
    } catch (...) {
    }
  }
}

// ---- The supervisor's operations ----

namespace {

fs::path& child_program_override() {
  static fs::path program;
  return program;
}

fs::path own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running executable: " + ec.message());
  return exe;
}

}  // namespace

void set_child_program_for_testing(fs::path program) {
  child_program_override() = std::move(program);
}

std::vector<std::string> VelkorApp::child_command(const std::vector<std::string>& args) const {
  const fs::path& program = child_program_override();
  std::vector<std::string> command{program.empty() ? own_executable().string() : program.string(),
                                   "--daemon"};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::shared_ptr<Child> VelkorApp::spawn(const std::vector<std::string>& args) const {
  return spawn_process(child_command(args), ::getpid());
}

bool VelkorApp::running() { return proc && !proc->exited(); }

void VelkorApp::start() {
  if (running()) return;
  std::shared_ptr<Child> child = spawn();
  proc = child;
  set_status(STATUS_WAITING, true);
  // The reader never keeps the process alive: it is detached and holds only
  // what it shares with the app.
  std::thread(read_output, child, listeners, std::weak_ptr<VelkorApp*>(self_)).detach();
}

void VelkorApp::stop() {
  std::shared_ptr<Child> child = std::exchange(proc, nullptr);
  if (child && !child->exited()) {
    child->signal(SIGTERM);
    if (!child->wait_for(3.0)) child->signal(SIGKILL);
  }
  set_status(STATUS_STOPPED, false);
}

void VelkorApp::on_toggle(MenuItem&) {
  if (proc) {
    stop();
  } else {
    start();
  }
}

void VelkorApp::set_status(std::string_view text, bool running) {
  status.set_title(std::string(text));
  toggle.set_title(std::string(running ? TOGGLE_STOP : TOGGLE_START));
  set_icon(running ? ICON_ON : ICON_OFF);
}

void VelkorApp::read_output(std::shared_ptr<Child> child, std::shared_ptr<Listeners> listeners,
                            std::weak_ptr<VelkorApp*> app) {
  auto handle_line = [&](std::string&& raw) {
    std::string line = daemon_line(to_valid_utf8(raw));
    if (std::optional<StatusChange> change = status_for_line(line)) {
      call_on_main([app, child, change = std::move(*change)] {
        std::shared_ptr<VelkorApp*> alive = app.lock();
        if (alive && (*alive)->proc == child) (*alive)->set_status(change.text, change.running);
      });
    }
    listeners->call(line);
  };
  LineSplitter splitter;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(child->output(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer.data(), static_cast<size_t>(n)), handle_line);
  }
  splitter.finish(handle_line);
  child->wait();
  call_on_main([app, child] {
    if (std::shared_ptr<VelkorApp*> alive = app.lock()) (*alive)->end_step(child);
  });
}

void VelkorApp::end_step(const std::shared_ptr<Child>& child) {
  if (proc != child) return;
  proc = nullptr;
  if (!status.title().starts_with("Déjà")) {
    set_status(stopped_with_code(child->exit_code().value_or(-1)), false);
  }
  listeners->call(std::nullopt);
}

}  // namespace velkor::menubar
