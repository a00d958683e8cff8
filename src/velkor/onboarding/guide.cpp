// The guide's bridge (dispatch of the page's commands, delivery of events),
// its window's life, and its live controller test.
#include "velkor/onboarding/guide.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "velkor/desktop/app_log.hpp"
#include "velkor/onboarding/setup_checks.hpp"
#include "velkor/output.hpp"
#include "velkor/paths.hpp"

namespace velkor::onboarding {
namespace fs = std::filesystem;

namespace {

// An error must never cross the window's C frames: it is reported and
// dropped.
template <typename F>
void guarded(std::string_view what, F&& work) {
  // A throw from `work` never leaves this call; the report reads, for example, "brisel: guide
  // window: <message>", with "unknown error" when the thrown value is not a `std::exception`.
  try {
    work();
  } catch (const std::exception& error) {
    write_error_line("brisel: " + std::string(what) + ": " + error.what());
  } catch (...) {
    write_error_line("brisel: " + std::string(what) + ": unknown error");
  }
}

// The bridge of one window: the page's message handler and the window's
// delegate. It has no state but the guide and forwards each callback.
class Bridge : public WebWindowDelegate {
 public:
  explicit Bridge(Guide& guide) : guide_(guide) {}

  void script_message(const std::optional<std::string>& body) override {
    // An object posted directly, not as JSON text, is not a command.
    if (!body) return;
    // No guard is needed here: `handle` wraps the command's call in `guarded` under the command's
    // own name.
    guide_.handle(*body);
  }
  void will_close() override {
    guarded("guide window", [&] { guide_.closed(); });
  }
  void became_key() override {
    // `set_front` can throw from `touch` or `create_directories`; the guard reports the error and
    // the key change is still stored in `front`.
    guarded("guide window", [&] { guide_.set_front(true); });
  }
  void resigned_key() override {
    guarded("guide window", [&] { guide_.set_front(false); });
  }

 private:
  Guide& guide_;
};

// Creates `path` empty, or renews its modification time if it exists.
void touch(const fs::path& path) {
  // There is no O_TRUNC, so an existing file keeps its content, and O_CLOEXEC keeps the descriptor
  // out of spawned children. The 0644 mode is reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  }
  // A null time array sets both access and modification times to now. `errno` is saved before
  // `close`, which could overwrite it.
  const int failed = ::futimens(fd, nullptr);
  const int error = errno;
  ::close(fd);
  if (failed != 0) {
    throw std::system_error(error, std::generic_category(), "cannot touch " + path.string());
  }
}

constexpr std::string_view SPACE = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  // For example, "  ab \n" gives first = 2 and last = 3, so the result is substr(2, 2) = "ab". An
  // all-space line returns empty at the check above.
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// `line` split at runs of white space.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> found;
  size_t at = line.find_first_not_of(SPACE);
  while (at != std::string_view::npos) {
    const size_t end = line.find_first_of(SPACE, at);
    // When `end` is npos, substr(at, npos) takes the rest of the line. The next search then starts
    // at npos, finds nothing, and ends the loop; "a   down" gives ["a", "down"].
    found.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    at = line.find_first_not_of(SPACE, end);
  }
  return found;
}

// What one line of the test child sends, if anything.
void test_line(std::string_view raw, bool front, const EventSender& send) {
  std::string_view line = trim(raw);
  // The prefix is taken off after trimming, so leading spaces before it do not stop the match.
  if (line.starts_with(LINE_PREFIX)) line.remove_prefix(LINE_PREFIX.size());
  constexpr std::string_view CONNECTED = "connected: ";
  if (line.starts_with(CONNECTED)) {
    send("connected", {{"name", std::string(line.substr(CONNECTED.size()))}});
    return;
  }
  if (line.starts_with("controller disconnected")) {
    // "controller disconnected: Pad" sends the name "Pad"; a line with no ": " sends an empty
    // name.
    const size_t colon = line.find(": ");
    send("disconnected",
         {{"name",
           colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 2))}});
    return;
  }
  const std::vector<std::string_view> parts = words(line);
  // Only two-word lines are sent, and only while the window is front. "a down" sends `button` a
  // with pressed true; "a held" sends nothing.
  if (parts.size() != 2 || !front) return;
  if (parts[1] != "down" && parts[1] != "up") return;
  send("button", {{"name", std::string(parts[0])}, {"pressed", parts[1] == "down"}});
}

// The app's icon in every size the resource folder holds: one file
// `icons/hicolor/<size>/apps/brisel.png` per size.
std::vector<fs::path> app_icons() {
  std::vector<fs::path> icons;
  std::error_code ec;
  // The error_code overload makes a missing folder yield an empty list instead of throwing.
  for (const auto& size : fs::directory_iterator(paths().resource_dir / "icons/hicolor", ec)) {
    const fs::path icon = size.path() / "apps/brisel.png";
    if (fs::is_regular_file(icon, ec)) icons.push_back(icon);
  }
  // Sorting gives a fixed order, since directory iteration order is unspecified.
  std::sort(icons.begin(), icons.end());
  return icons;
}

}  // namespace

// ---- Sending events ----

void EventSender::operator()(std::string_view event, const Fields& fields) const {
  // The expression is built here, on the sender's thread; the main thread
  // only evaluates it, in the order of the calls.
  desktop::call_on_main([guide = guide_, expression = event_expression(event, fields)] {
    // The lock fails once the destructor has reset `self_`, so calls queued before the guide went
    // away do nothing.
    if (std::shared_ptr<Guide*> alive = guide.lock()) (*alive)->eval(expression);
  });
}

void Guide::send(std::string_view event, const Fields& fields) const { sender()(event, fields); }

// After `closed` drops the window, events still in flight are discarded here.
void Guide::eval(const std::string& expression) {
  if (window) window->evaluate(expression);
}

// ---- Dispatch ----

namespace {

// An optional text argument: absent, or its text.
std::optional<std::string> optional_text(const Json& args, const char* name) {
  // `find_command` has already checked that a present member is a string, so `get` does not meet
  // another type.
  return args.contains(name) ? std::optional<std::string>(args.at(name).get<std::string>())
                             : std::nullopt;
}

}  // namespace

const std::vector<Guide::Command>& Guide::commands() {
  // The function-local static is built once, on the first call.
  static const std::vector<Command> table = {
      {"hello", {}, [](Guide& g, const Json&) { g.cmd_hello(); }},
      {"check_tmux", {}, [](Guide& g, const Json&) { g.cmd_check_tmux(); }},
      {"check_claude", {}, [](Guide& g, const Json&) { g.cmd_check_claude(); }},
      {"open_tmux", {}, [](Guide& g, const Json&) { g.cmd_open_tmux(); }},
      {"get_tmux", {}, [](Guide& g, const Json&) { g.cmd_get_tmux(); }},
      {"open_bluetooth", {}, [](Guide& g, const Json&) { g.cmd_open_bluetooth(); }},
      {"pick_folder", {}, [](Guide& g, const Json&) { g.cmd_pick_folder(); }},
      {"connect", {}, [](Guide& g, const Json&) { g.cmd_connect(); }},
      {"login_item",
       {{"enabled", Json::value_t::boolean}},
       [](Guide& g, const Json& args) { g.cmd_login_item(args.at("enabled").get<bool>()); }},
      {"close", {}, [](Guide& g, const Json&) { g.cmd_close(); }},
      {"finish", {}, [](Guide& g, const Json&) { g.cmd_finish(); }},
      {"get_settings",
       {{"program", Json::value_t::string, true}},
       [](Guide& g, const Json& args) { g.cmd_get_settings(optional_text(args, "program")); }},
      {"set_binding",
       {{"button", Json::value_t::string},
        {"action", Json::value_t::string},
        {"program", Json::value_t::string, true}},
       [](Guide& g, const Json& args) {
         g.cmd_set_binding(args.at("button").get<std::string>(),
                           args.at("action").get<std::string>(), optional_text(args, "program"));
       }},
      {"reset_bindings",
       {{"button", Json::value_t::string, true}, {"program", Json::value_t::string, true}},
       [](Guide& g, const Json& args) {
         g.cmd_reset_bindings(optional_text(args, "button"), optional_text(args, "program"));
       }},
      {"set_setting",
       {{"key", Json::value_t::string}, {"value", Json::value_t::discarded}},
       [](Guide& g, const Json& args) {
         g.cmd_set_setting(args.at("key").get<std::string>(), args.at("value"));
       }},
      {"check_action",
       {{"action", Json::value_t::string}},
       [](Guide& g, const Json& args) {
         g.cmd_check_action(args.at("action").get<std::string>());
       }},
      {"get_bindings",
       {{"program", Json::value_t::string}},
       [](Guide& g, const Json& args) {
         g.cmd_get_bindings(args.at("program").get<std::string>());
       }},
  };
  return table;
}

const Guide::Command* Guide::find_command(Json& body) {
  const auto cmd = body.find("cmd");
  if (cmd == body.end()) return nullptr;
  // A `cmd` that is not a string is turned into text with `event_json` and compared like any other
  // name.
  const std::string name = cmd->is_string() ? cmd->get<std::string>() : event_json(*cmd);
  // `cmd` is removed first so that the argument check below does not treat it as an unknown
  // member.
  body.erase("cmd");
  const Command* command = nullptr;
  for (const Command& entry : commands()) {
    // There is no break, so if two entries shared a name the last one would win.
    if (entry.name == name) command = &entry;
  }
  if (command == nullptr) return nullptr;
  // Every remaining member must be an argument of the command, and every
  // argument must be there with its type.
  for (const auto& [key, value] : body.items()) {
    const auto it = std::find_if(command->arguments.begin(), command->arguments.end(),
                                 [&](const Argument& argument) { return argument.name == key; });
    if (it == command->arguments.end()) return nullptr;
    // For example, set_binding with {"button":5} fails on type, and an extra member "x" fails at
    // the check above. Both return null.
    if (it->type != Json::value_t::discarded && value.type() != it->type) return nullptr;
  }
  for (const Argument& argument : command->arguments) {
    // A required argument that is absent rejects the body. reset_bindings with {} passes, because
    // both its arguments are optional.
    if (!argument.optional && !body.contains(std::string(argument.name))) return nullptr;
  }
  return command;
}

void Guide::handle(const std::string& raw) {
  std::optional<Json> body = parse_command(raw);
  if (!body) return;
  const Command* command = find_command(*body);
  // Bodies that do not parse or do not fit are dropped without any answer to the page.
  if (command == nullptr) return;
  guarded("guide command " + std::string(command->name), [&] { command->call(*this, *body); });
}

// ---- The window ----

Guide::Guide(GuideApp& app, WindowFactory make_window)
    : app(app),
      front(std::make_shared<std::atomic<bool>>(false)),
      page(fs::weakly_canonical(paths().resource_dir / PAGE_NAME)),
      server_running(tmux_server_running),
      make_window_(std::move(make_window)),
      self_(std::make_shared<Guide*>(this)) {}

Guide::~Guide() {
  // `self_` goes first, so the reader thread's senders and queued main-thread calls see the guide
  // as gone before the window and test child are torn down.
  self_.reset();
  if (listener_) app.line_listeners()->remove(*listener_);
  window.reset();
  stop_test();
}

bool Guide::needed() { return !fs::exists(paths().DONE_MARKER); }

void Guide::show(std::string new_mode) {
  mode = std::move(new_mode);
  if (window) {
    // With a window already open, only the page is told the new mode; the title stays as it was
    // when the window was built.
    send("mode", {{"mode", mode}});
  } else {
    // Kept as a member, so the delegate lives at least as long as the guide holds it.
    bridge = std::make_shared<Bridge>(*this);
    window = make_window_(
        WebWindowOptions{std::string(mode == "controls" ? CONTROLS_TITLE : GUIDE_TITLE),
                         GUIDE_WIDTH, GUIDE_HEIGHT, std::string(MESSAGE_HANDLER),
                         std::string(GUIDE_BACKGROUND), app_icons(), std::string(CLOSING_SCRIPT)},
        bridge);
    // The listener is registered before the test starts and the page loads, so no early daemon
    // line is missed.
    listener_ = app.line_listeners()->add(
        [send = sender()](const std::optional<std::string>& line) { on_daemon_line(send, line); });
    // The window is useful without its live test: a test that cannot
    // start is reported and the guide opens all the same.
    guarded("controller test", [&] { start_test(); });
    window->load(page, page.parent_path());
  }
  // This runs in both branches, so showing again brings an existing window forward.
  window->present();
}

void Guide::close() {
  if (window) window->close();
}

void Guide::cmd_close() { close(); }

void Guide::closed() {
  // A folder chooser open over the window goes with it; what it would
  // still give is not written.
  cancel_folder_choosers();
  set_front(false);
  stop_test();
  // `exchange` clears `listener_`, so the destructor does not remove the listener a second time.
  if (listener_) app.line_listeners()->remove(*std::exchange(listener_, std::nullopt));
  window.reset();
  // `server_running` is asked last, and only when the daemon is neither running nor held stopped.
  if (!app.running() && !app.held_stopped() && server_running()) {
    desktop::log_line("le guide s'est fermé : le démon démarre");
    app.start();
  }
}

void Guide::set_front(bool is_front) {
  // The flag is stored before any file work, so the reader sees the new state even if `touch`
  // throws.
  front->store(is_front);
  const fs::path& flag = paths().PAUSE_FLAG;
  if (is_front) {
    fs::create_directories(flag.parent_path());
    touch(flag);
  } else {
    std::error_code ignored;
    // Removing a missing flag is not an error: the error code is ignored.
    fs::remove(flag, ignored);
  }
}

// ---- The controller test ----

void Guide::start_test() {
  // `spawn` throws when the child cannot start; `show` reports that through `guarded`.
  std::shared_ptr<Child> child = app.spawn({"--test"});
  test = child;
  // The reader shares only the child and the flag; it never keeps the
  // process alive.
  std::thread(read_test, child, std::shared_ptr<const std::atomic<bool>>(front), sender()).detach();
}

void Guide::stop_test() {
  // `exchange` clears `test` first, so a second call, such as one from the destructor after
  // `closed`, finds nothing to stop.
  std::shared_ptr<Child> child = std::exchange(test, nullptr);
  if (!child || child->exited()) return;
  child->signal(SIGTERM);
  // The wait is bounded at 3 s. After SIGKILL, `wait` collects the child so that none is left
  // unreaped.
  if (!child->wait_for(3.0)) {
    child->signal(SIGKILL);
    child->wait();
  }
}

void Guide::read_test(std::shared_ptr<Child> child, std::shared_ptr<const std::atomic<bool>> front,
                      EventSender send) {
  auto handle_line = [&](std::string&& raw) {
    // `front` is read for each line, so `button` events follow the window's key state as it
    // changes.
    test_line(desktop::to_valid_utf8(raw), front->load(), send);
  };
  desktop::LineSplitter splitter;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(child->output(), buffer.data(), buffer.size());
    // A read cut short by a signal is retried. Zero (end of output) or any other error ends the
    // loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer.data(), static_cast<size_t>(n)), handle_line);
  }
  // This flushes a last line that had no newline.
  splitter.finish(handle_line);
}

void Guide::on_daemon_line(const EventSender& send, const std::optional<std::string>& line) {
  if (!line) {
    // A missing line is the end mark for the daemon's output.
    send("daemon_exit");
  } else if (line->starts_with("ready")) {
    send("ready");
  } else {
    send("daemon", {{"line", *line}});
  }
}

}  // namespace velkor::onboarding
