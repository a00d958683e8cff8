// The guide's edits on disk: the projects folder written into the settings
// file, and the autostart entry of the login item.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/folder_names.hpp"
#include "support/temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/xdg_home.hpp"
#include "velkor/onboarding/autostart.hpp"
#include "velkor/paths.hpp"
#include "velkor/settings/atomic_file.hpp"
#include "velkor/settings/controls_edit.hpp"
#include "velkor/settings/settings.hpp"

namespace velkor::onboarding {
namespace {
namespace fs = std::filesystem;

using test::names_in;
using test::read_text;

// Creates the parent folders, because the cases first delete the config folder. Binary mode keeps
// "\r\n" and byte order mark bytes exactly as given, which the CR LF and BOM cases need to start
// from.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The settings file has one editor: the guide's folder choice and the sheet
// of controls change it through the same one-key edit. Each case is checked
// byte for byte and read back through `load_config`.
TEST(SettingsFileEditor, ChangesOneKeyWhateverTheFileLooksLike) {
  // The expected text replaces this prefix with "~" only when a slash follows it: home +
  // "x/projets" shares the prefix but stays absolute in the "same prefix without slash" case.
  const std::string home = paths().home.string();
  // A leading byte order mark must stay first. A header right after it gets the new key inserted
  // before the header, and a key right after it gets the new key appended at the end.
  const std::string BOM = "\xEF\xBB\xBF";
  // An empty `folder` sends the case through `write_binding` for the [buttons] table rather than
  // `set_projects_root`. Then `reads` is checked against the binding, not the folder.
  struct Case {
    const char* name;
    std::string folder;                 // empty: bind west to "split" instead
    std::optional<std::string> before;  // none: no settings file
    std::string after;
    std::string reads;  // what `projects_root` (or west) then reads as
  };
  // The rules these cases trace: an existing top-level key is rewritten in place, keeping its
  // indentation, spacing, key quoting and trailing comment. Otherwise the key goes after the last
  // top-level line, before the first header. Keys in tables, in comments or with longer names
  // never count. The file's line end is reused, and a file without a final line end still lacks
  // one after the edit. A binding goes at the end of [buttons], even when [buttons.extra] comes
  // first.
  const Case cases[] = {
      {"home itself", home, std::nullopt, "projects_root = \"~\"\n", "~"},
      {"inside home", home + "/code/projets", std::nullopt, "projects_root = \"~/code/projets\"\n",
       "~/code/projets"},
      {"outside home", "/srv/projets", std::nullopt, "projects_root = \"/srv/projets\"\n",
       "/srv/projets"},
      {"same prefix without slash", home + "x/projets", std::nullopt,
       "projects_root = \"" + home + "x/projets\"\n", home + "x/projets"},
      {"quote and backslash", home + "/a\"b\\c", std::nullopt,
       "projects_root = \"~/a\\\"b\\\\c\"\n", "~/a\"b\\c"},
      {"control character", home + "/a\tb", std::nullopt, "projects_root = \"~/a\\tb\"\n",
       "~/a\tb"},
      {"accented letters", home + "/Développement/œuvre", std::nullopt,
       "projects_root = \"~/Développement/œuvre\"\n", "~/Développement/œuvre"},
      {"empty file", "/p", "", "projects_root = \"/p\"\n", "/p"},
      {"header first", "/p", "[buttons]\nsouth = \"escape\"\n\n# mes réglages\n",
       "projects_root = \"/p\"\n[buttons]\nsouth = \"escape\"\n\n# mes réglages\n", "/p"},
      {"byte order mark, then a header", "/p", BOM + "[buttons]\nsouth = \"escape\"\n",
       BOM + "projects_root = \"/p\"\n[buttons]\nsouth = \"escape\"\n", "/p"},
      {"byte order mark, then a key", "/p", BOM + "a = 1\n",
       BOM + "a = 1\nprojects_root = \"/p\"\n", "/p"},
      {"indented key with a comment", "/p",
       "a = 1\n  \tprojects_root\t=  \"~/old\" # ancien\nb = 2\n",
       "a = 1\n  \tprojects_root\t=  \"/p\" # ancien\nb = 2\n", "/p"},
      {"key without spaces", "/p", "projects_root=\"x\"\n", "projects_root=\"/p\"\n", "/p"},
      {"quoted key", "/p", "\"projects_root\" = \"~/old\"\n", "\"projects_root\" = \"/p\"\n", "/p"},
      {"literal quoted key", "/p", "'projects_root' = '~/old'\n", "'projects_root' = \"/p\"\n",
       "/p"},
      {"commented key", "/p", "# projects_root = \"~/old\"\n",
       "projects_root = \"/p\"\n# projects_root = \"~/old\"\n", "/p"},
      {"longer keys", "/p", "projects_rootx = 1\nprojects_root_old = 2\n",
       "projects_rootx = 1\nprojects_root_old = 2\nprojects_root = \"/p\"\n", "/p"},
      {"key inside a table", "/p", "a = 1\n[buttons]\nprojects_root = \"~/x\"\n",
       "a = 1\nprojects_root = \"/p\"\n[buttons]\nprojects_root = \"~/x\"\n", "/p"},
      {"CR LF", "/p", "a = 1\r\nprojects_root = \"/a\"\r\n\r\nb = 2\r\n",
       "a = 1\r\nprojects_root = \"/p\"\r\n\r\nb = 2\r\n", "/p"},
      {"CR LF, a new key", "/p", "a = 1\r\n[buttons]\r\n",
       "a = 1\r\nprojects_root = \"/p\"\r\n[buttons]\r\n", "/p"},
      {"no final line end", "/p", "a = 1\nprojects_root = 3", "a = 1\nprojects_root = \"/p\"",
       "/p"},
      {"no final line end, a new key", "/p", "a = 1", "a = 1\nprojects_root = \"/p\"", "/p"},
      {"sub-table before its table, folder", "/p",
       "[buttons.extra]\nx = 1\n\n[buttons]\nsouth = \"escape\"\n",
       "projects_root = \"/p\"\n[buttons.extra]\nx = 1\n\n[buttons]\nsouth = \"escape\"\n", "/p"},
      {"sub-table before its table, binding", "",
       "[buttons.extra]\nx = 1\n\n[buttons]\nsouth = \"escape\"\n",
       "[buttons.extra]\nx = 1\n\n[buttons]\nsouth = \"escape\"\nwest = \"split\"\n", "split"},
      {"sub-table before its empty table, binding", "", "[buttons.extra]\nx = 1\n[buttons]\n",
       "[buttons.extra]\nx = 1\n[buttons]\nwest = \"split\"\n", "split"},
      {"deeper sub-table first, binding", "",
       "[programs.vim.buttons]\nl2 = \"keys:q\"\n[buttons.extra.more]\ny = 2\n[buttons]\n",
       "[programs.vim.buttons]\nl2 = \"keys:q\"\n[buttons.extra.more]\ny = 2\n[buttons]\n"
       "west = \"split\"\n",
       "split"},
  };
  const fs::path& config = paths().CONFIG_PATH;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no settings file and no leftovers, so a `nullopt` before means the
    // editor must create the file.
    fs::remove_all(config.parent_path());
    if (c.before) write_text(config, *c.before);
    // A throw fails only this case; `continue` moves on to the next case instead of ending the
    // loop.
    try {
      if (c.folder.empty()) {
        write_binding(config, "west", "split");
      } else {
        set_projects_root(c.folder);
      }
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << "refused: " << error.what();
      continue;
    }
    // Comparing the optional with a string passes only when the file exists and matches byte for
    // byte.
    EXPECT_EQ(read_text(config), c.after);
    Settings read;
    try {
      // Reading back proves the edited bytes are still valid TOML that the program's own loader
      // accepts.
      read = load_config();
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << "the file no longer reads: " << error.what();
      continue;
    }
    if (c.folder.empty()) {
      ASSERT_NE(read.binding("west"), nullptr);
      EXPECT_EQ(*read.binding("west"), c.reads);
      // Every binding case supplies a file, so `c.before` is set. "south" must keep "escape" when
      // the file set it, and otherwise read as the default "enter".
      EXPECT_EQ(*read.binding("south"),
                c.before->find("south") != std::string::npos ? "escape" : "enter");
    } else {
      EXPECT_EQ(read.options.projects_root, c.reads);
    }
    // The atomic write must leave no temporary or backup file beside the settings file.
    EXPECT_EQ(names_in(config.parent_path()), std::vector<std::string>{"config.toml"});
  }
  fs::remove_all(config.parent_path());
}

// A file the editor cannot change safely stays as it was, and the error
// names the file and the line.
TEST(SettingsFileEditor, LeavesAFileItCannotReadAlone) {
  struct Case {
    const char* name;
    std::string before;
    std::string says;
  };
  const Case cases[] = {
      {"the key twice", "projects_root = \"/a\"\nx = 1\nprojects_root = \"/b\"\n", "config.toml:3"},
      {"not valid TOML", "a = = [\n", "config.toml:1"},
      {"lone CR line ends", "a = 1\rb = 2\r", "config.toml:1"},
  };
  const fs::path& config = paths().CONFIG_PATH;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config.parent_path());
    write_text(config, c.before);
    try {
      // The call is expected to throw, so reaching the next line means the editor accepted a file
      // it should refuse.
      set_projects_root("/p");
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
    // After a refusal, the file must be byte-for-byte what was written before.
    EXPECT_EQ(read_text(config), c.before);
  }
  fs::remove_all(config.parent_path());
}

// Checks only through `load_config`, not bytes. Both folders edit the same file in turn, so the
// second call must replace the key the first one wrote, not add a second one.
TEST(SetProjectsRoot, ResultReadsBackAsTheChosenFolder) {
  const fs::path& config = paths().CONFIG_PATH;
  fs::remove_all(config.parent_path());
  write_text(config, "[buttons]\nsouth = \"escape\"\n");
  for (const std::string& folder :
       {paths().home.string() + "/dév \"x\"\\y", std::string("/srv/a b")}) {
    set_projects_root(folder);
    const std::string root = load_config().options.projects_root;
    // A folder under home reads back as "~" plus the rest, e.g. home + "/dév \"x\"\\y" becomes
    // "~/dév \"x\"\\y"; "/srv/a b" stays as given.
    const std::string expected = folder.starts_with(paths().home.string())
                                     ? "~" + folder.substr(paths().home.string().size())
                                     : folder;
    EXPECT_EQ(root, expected);
    // The [buttons] table after the inserted top-level key must be untouched.
    EXPECT_EQ(*load_config().binding("south"), "escape");
  }
  fs::remove_all(config.parent_path());
}

// Every control character that TOML forbids raw in a string (DEL among
// them) is written escaped, so the file still parses and gives the folder.
TEST(SetProjectsRoot, ControlCharactersReadBack) {
  const fs::path& config = paths().CONFIG_PATH;
  std::vector<char> controls;
  // Bytes 0 to 0x1f, then DEL, 33 in all. NUL is included, and `std::string` + char appends it as
  // an ordinary byte.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls.push_back('\x7f');
  for (const char c : controls) {
    // Traced as a number, since most of these characters would not print.
    SCOPED_TRACE(static_cast<int>(c));
    fs::remove_all(config.parent_path());
    const std::string folder = std::string("/srv/a") + c + "b";
    set_projects_root(folder);
    std::string root;
    // If loading throws, `root` stays empty and the next check fails as well.
    EXPECT_NO_THROW(root = load_config().options.projects_root);
    EXPECT_EQ(root, folder);
  }
  fs::remove_all(config.parent_path());
}

TEST(SetProjectsRoot, KeepsModeAndLinkAndRefusesBadInput) {
  const fs::path& config = paths().CONFIG_PATH;
  fs::remove_all(config.parent_path());
  test::TempDir dotfiles("dotfiles");
  // The real file sits outside the config folder; the config path becomes a symlink to it.
  const fs::path real = dotfiles.write("config.toml", "a = 1\n");
  // Mode 0600 differs from what a fresh file usually gets, so a write that replaced the file with
  // a new one would show here.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(config.parent_path());
  fs::create_symlink(real, config);

  set_projects_root("/p");
  // The edit must write through the link, not replace the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_EQ(read_text(real), "a = 1\nprojects_root = \"/p\"\n");
  // Masked with `perms::all` so only the permission bits are compared.
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // No other file may be left in the link target's folder after the write.
  EXPECT_EQ(names_in(dotfiles.path()), std::vector<std::string>{"config.toml"});

  // A folder name that is not UTF-8, and a file that is not, change nothing.
  EXPECT_THROW(set_projects_root("/p\xff"), std::runtime_error);
  // The refused folder must leave the previous edit's content unchanged.
  EXPECT_EQ(read_text(real), "a = 1\nprojects_root = \"/p\"\n");
  // Written straight to the target so the symlink stays in place; the string value in it is not
  // valid UTF-8.
  write_text(real, "a = \"\xc3\x28\"\n");
  EXPECT_THROW(set_projects_root("/q"), std::runtime_error);
  EXPECT_EQ(read_text(real), "a = \"\xc3\x28\"\n");
  fs::remove_all(config.parent_path());
}

// Covers both sides of `write_file_atomically`: a failed replace keeps the old content, and a
// plain create succeeds.
TEST(AtomicFile, FailedWriteLeavesTheFormerFile) {
  test::TempDir dir("atomic");
  const fs::path file = dir.write("f", "ancien\n");
  // A read-only folder refuses the temporary file: the former content stays.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  // The effective root user is not stopped by directory permission bits, so the refusal is only
  // expected for other users.
  const bool root = ::geteuid() == 0;
  if (!root) {
    EXPECT_THROW(write_file_atomically(file, "nouveau\n"), std::runtime_error);
  }
  // Write permission is restored before the checks, and before the temporary folder is removed.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(read_text(file), "ancien\n");
  // A failed write must not leave its temporary file behind.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
  // The atomic write must also create a file that did not exist yet.
  write_file_atomically(dir.path() / "new", "x");
  EXPECT_EQ(read_text(dir.path() / "new"), "x");
}

// An executable file at `path` (and the folders above it).
fs::path make_executable(const fs::path& path) {
  // Only a shell header is written: GLib's loader needs the program to exist and be executable.
  write_text(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(Autostart, EntryQuotesTheExecutableByDesktopEntryRules) {
  // The entries are read back through GLib's loader, which needs the
  // programs to exist; the folder's own name needs no quoting.
  test::TempDir dir("exec");
  const std::string top = dir.path().string();
  struct Case {
    std::string program;
    std::string exec;
  };
  // The Exec value puts the path in double quotes. Inside them, `"`, `$`, backtick and backslash
  // get a backslash, then every backslash is doubled again for the key file. So `"` becomes `\\"`,
  // and `\` becomes `\\\\`. A "%" is doubled, and the path is passed to `/bin/sh -c 'exec "$0"'`
  // as `$0`, so the program still runs with no arguments.
  const Case cases[] = {
      {top + "/Brisel.app/Contents/MacOS/brisel",
       "\"" + top + "/Brisel.app/Contents/MacOS/brisel\""},
      {top + "/Mes Apps/Brisel.app/Contents/MacOS/brisel",
       "\"" + top + "/Mes Apps/Brisel.app/Contents/MacOS/brisel\""},
      // Escaped for the quotes, then the backslashes once more for the file.
      {top + R"(/a"b/c$d/e`f/brisel)", "\"" + top + R"(/a\\"b/c\\$d/e\\`f/brisel")"},
      {top + R"(/a\b/brisel)", "\"" + top + R"(/a\\\\b/brisel")"},
      // A "%" is doubled, and the shell runs the program (see below).
      {top + "/100%/brisel", R"("/bin/sh" "-c" "exec \\"\\$0\\"" ")" + top + R"(/100%%/brisel")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    make_executable(c.program);
    // `desktop_entry_command` parses a whole entry back into the argument list. It must undo both
    // escaping levels and give exactly the program, or the shell wrapper for "%" paths.
    EXPECT_EQ(desktop_exec_value(c.program), c.exec);
    const std::optional<std::vector<std::string>> command =
        desktop_entry_command("[Desktop Entry]\nType=Application\nName=B\nExec=" + c.exec + "\n");
    ASSERT_TRUE(command.has_value());
    if (c.program.find('%') == std::string::npos) {
      EXPECT_EQ(*command, std::vector<std::string>{c.program});
    } else {
      EXPECT_EQ(*command, (std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\"", c.program}));
    }
  }
  // The folder names use `$` and quotes that the Exec escaping must handle.
  const std::string program = top + "/Mes Apps/$HOME \"q\"/Brisel.app/Contents/MacOS/brisel";
  make_executable(program);
  // Exec carries the two escaping levels, while TryExec holds the raw path because it is a plain
  // key value. The last key marks the entry as this program's own.
  EXPECT_EQ(autostart_entry_text(program),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Brisel\n"
            "Exec=\"" +
                top +
                "/Mes Apps/\\\\$HOME \\\\\"q\\\\\"/Brisel.app/Contents/MacOS/brisel\"\n"
                "TryExec=" +
                top +
                "/Mes Apps/$HOME \"q\"/Brisel.app/Contents/MacOS/brisel\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n"
                "X-Brisel-Login-Item=true\n");
  // The entry as written must count as enabled for the same program.
  EXPECT_TRUE(autostart_entry_enabled(autostart_entry_text(program), program));
}

// Enabled means the [Desktop Entry] group carries the `X-Brisel-Login-Item=true` mark. It also
// requires that Exec runs exactly `exe` with no arguments (quoted or not), that the entry is
// neither hidden nor switched off, and that GLib's loader accepts it.
TEST(Autostart, EnabledOnlyForOurEntryRunningThisExecutable) {
  test::TempDir dir("enabled");
  const std::string exe = make_executable(dir.path() / "Brisel.app/Contents/MacOS/brisel");
  const std::string old = make_executable(dir.path() / "old/Brisel.app/Contents/MacOS/brisel");
  // Never created, so an entry for it names a missing program.
  const std::string gone = (dir.path() / "gone/Brisel.app/Contents/MacOS/brisel").string();
  const std::string ours = autostart_entry_text(exe);
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {"ours", ours, true},
      {"other executable", autostart_entry_text(old), false},
      {"not ours", "[Desktop Entry]\nType=Application\nExec=" + exe + "\n", false},
      {"hidden", ours + "Hidden=true\n", false},
      {"switched off by the session", ours + "X-GNOME-Autostart-enabled=false\n", false},
      {"unquoted path",
       "[Desktop Entry]\nType=Application\nName=B\nExec=" + exe + "\nX-Brisel-Login-Item=true\n",
       true},
      {"arguments after the path",
       "[Desktop Entry]\nType=Application\nName=B\nExec=" + exe +
           " --daemon\nX-Brisel-Login-Item=true\n",
       false},
      {"mark in another group",
       "[Desktop Entry]\nType=Application\nName=B\nExec=" + exe +
           "\n[Other]\nX-Brisel-Login-Item=true\n",
       false},
      {"broken quotes",
       "[Desktop Entry]\nType=Application\nName=B\nExec=\"" + exe + "\nX-Brisel-Login-Item=true\n",
       false},
      // GLib's loader refuses these, so no session would start them.
      {"executable gone", autostart_entry_text(gone), false},
      {"%% in the program itself",
       "[Desktop Entry]\nType=Application\nName=B\nExec=\"" + exe +
           "%%\"\nX-Brisel-Login-Item=true\n",
       false},
      {"no key file", "Exec=" + exe + "\nX-Brisel-Login-Item=true\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is checked against the same `exe`, so an entry for `old` fails even though that
    // program exists.
    EXPECT_EQ(autostart_entry_enabled(c.text, exe), c.enabled);
  }
}

TEST(Autostart, RegisterWritesAndUnregisterRemovesOnlyOurEntry) {
  test::TempDir dir("autostart");
  const fs::path entry = dir.path() / "config" / "autostart" / "brisel.desktop";
  const fs::path exe = make_executable(dir.path() / "My Apps/Brisel.app/Contents/MacOS/brisel");
  AutostartItem item(exe, entry);
  // No entry exists yet, so the item starts disabled.
  EXPECT_FALSE(item.enabled());
  // Unregistering without an entry must not throw.
  item.unregister_item();  // nothing to remove
  item.register_item();
  EXPECT_TRUE(item.enabled());
  EXPECT_EQ(read_text(entry), autostart_entry_text(exe));
  // `umask` can only be read by setting it, so it is set and then restored at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // The entry gets an ordinary file's mode, 0666 minus the umask; with umask 022 that is 0644.
  EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0666 & ~mask));
  item.unregister_item();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(item.enabled());

  // A file of the same name that another program wrote stays.
  const std::string theirs = "[Desktop Entry]\nExec=/usr/bin/autre\n";
  // A file at the same path without the mark is foreign. It is not enabled, and unregistering must
  // leave it as it is.
  write_text(entry, theirs);
  EXPECT_FALSE(item.enabled());
  item.unregister_item();
  EXPECT_EQ(read_text(entry), theirs);
  // Switching on replaces a hidden or foreign entry.
  item.register_item();
  EXPECT_TRUE(item.enabled());
}

TEST(Autostart, EntryLivesInTheConfigHome) {
  // The expected paths are "/x/conf/autostart/brisel.desktop" for the value "/x/conf", and the one
  // under home's ".config" folder as the other case.
  test::expect_follows_xdg_home("XDG_CONFIG_HOME", autostart_entry_path, "/x/conf",
                                "/x/conf/autostart/brisel.desktop",
                                paths().home / ".config/autostart/brisel.desktop");
}

}  // namespace
}  // namespace velkor::onboarding
