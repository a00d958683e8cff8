// The setup guide's checks and its ways into the desktop: whether the
// terminal host is installed and its server reachable, whether the `claude`
// command can be found, opening the host, its download page and the
// Bluetooth settings, the folder chooser, and the application's login item.
// What each one means on a platform is that platform's: the implementation
// lives in `setup_checks_<platform>` files (and `login_item_<platform>`,
// `folder_chooser_<platform>`); nothing here shows a platform's types.
//
// Thread: the checks and the openers may run on any thread; the folder
// chooser and the login item on the main thread.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::onboarding {

// Where `claude` is looked for before asking the login shell, in this
// order; a leading "~" stands for the home folder.
inline constexpr std::array<std::string_view, 4> CLAUDE_PATHS = {
    "~/.local/bin/claude", "~/.claude/local/claude", "/opt/homebrew/bin/claude",
    "/usr/local/bin/claude"};
// How long the login shell may take to find `claude`.
inline constexpr double CLAUDE_SHELL_LIMIT_SECONDS = 5.0;
// How long the question to the host's server may take.
inline constexpr double HOST_SERVER_LIMIT_SECONDS = 2.0;

// The page about installing the host, a build setting.
extern const std::string_view HOST_DOWNLOAD_PAGE;

// The folder chooser's texts.
inline constexpr std::string_view FOLDER_PROMPT = "Choisir";
inline constexpr std::string_view FOLDER_MESSAGE = "Le dossier qui contient tes projets";
// The chooser's button that closes it without a choice: named by us, so
// that it reads French whatever the locale the toolkit translates for.
inline constexpr std::string_view FOLDER_CANCEL = "Annuler";

// Whether the terminal host is installed: here, `tmux` is an executable
// file in a folder of PATH.
bool tmux_installed();

// Whether the host's server runs: here, the tmux server that the daemon
// would use (the one $TMUX names, else "default" in $TMUX_TMPDIR or /tmp)
// answers `list-sessions` with success, within HOST_SERVER_LIMIT_SECONDS;
// a server that does not answer in time is given up (its client killed) and
// counts as off. Blocks its thread for up to that limit.
bool tmux_server_running();

// Whether `claude` can be found: a path of CLAUDE_PATHS that is an
// executable file for this user, else the login shell (`login_shell()`)
// run with "-lc" "command -v claude", which must exit with 0 and print more
// than white space within CLAUDE_SHELL_LIMIT_SECONDS; a shell that takes
// longer is killed, with everything it started, and gives false. Throws
// std::runtime_error when the shell cannot be started at all. Blocks its
// thread for up to the limit.
bool claude_installed();

// The user's login shell: `SHELL` when set and not empty, else the shell of
// the password database's entry, else "/bin/sh".
std::string login_shell();

// Opens the user's terminal running the host (here: a terminal running
// `tmux new-session -A -s brisel`), its download page in the browser, and
// the desktop's Bluetooth settings. Each starts a program and returns at
// once, without waiting for it or reading its status; when no suitable
// program is found, nothing happens. Never throws.
void open_tmux();
void get_tmux();
// Starts only a known Bluetooth settings program (never a browser or a
// generic opener); returns whether one was started.
bool open_bluetooth();

// The folder chooser: a modal dialog that chooses one folder (and can make
// new ones), with FOLDER_PROMPT on its accept button, FOLDER_CANCEL on the
// one that closes it and FOLDER_MESSAGE as its text, opening in `start`
// when given.
struct FolderPanel {
  std::string prompt;
  std::string message;
  std::optional<std::filesystem::path> start;
  std::string cancel = std::string(FOLDER_CANCEL);
};

// Runs `panel` modally over `parent` (the platform's window object, or
// null) and returns the chosen folder, or nothing when the user cancels or
// `cancel_folder_choosers` ends it. The main thread's event loop keeps
// running meanwhile. Main thread.
std::optional<std::filesystem::path> choose_folder(const FolderPanel& panel, void* parent);

// Ends every folder chooser that is open as if the user had cancelled it:
// each `choose_folder` under way returns nothing as soon as the work that
// called this one ends. For a window that closes (the app quits) with a
// chooser still open over it. Main thread.
void cancel_folder_choosers();

// Tests only: answers every later `choose_folder` with `answer` instead of a
// dialog (an empty function restores the dialog).
using FolderAnswer = std::function<std::optional<std::filesystem::path>(const FolderPanel&)>;
void set_folder_chooser_for_testing(FolderAnswer answer);

// The application's own login item: whether it starts the application when
// the user logs in. Main thread.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // True exactly when the item is enabled; an item waiting for the user's
  // approval, or switched off elsewhere, is not.
  virtual bool enabled() const = 0;
  // Switch the item on or off. Throw std::runtime_error on failure.
  virtual void register_item() = 0;
  virtual void unregister_item() = 0;
  // The program the item starts at login: the one Brisel of several
  // installs (the package's, the user's own) that will run.
  virtual std::filesystem::path program() const = 0;
};

// The login item in a packaged run; absent in a development run.
std::unique_ptr<LoginItem> login_item();

}  // namespace velkor::onboarding
