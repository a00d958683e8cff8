// Installs end to end: an installed v1 bundle in a temporary folder updates
// itself to a v2 image served over HTTPS and signed with a throw-away key;
// every bad image is refused with the installed app byte-identical, no staged
// copy and no temporary folder left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "support/folder_names.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "velkor/unique_fd.hpp"
#include "velkor/updater/build_settings.hpp"
#include "velkor/updater/disk_image.hpp"
#include "velkor/updater/file_tree.hpp"
#include "velkor/updater/installer.hpp"

namespace velkor::updater {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const char* const TEAM = "TESTTEAM01";
const char* const IDENTIFIER = "app.test.Brisel";

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TreeDir("install");
    const fs::path d = dir_->path();
    pki_ = new test::Pki(test::make_pki(d / "pki"));
    key_ = new test::SigningKey(test::make_signing_key(d / "keys", "good"));
    other_key_ = new test::SigningKey(test::make_signing_key(d / "keys", "other"));
    fs::create_directories(d / "served" / "feed" / "sub");
    server_ = new test::HttpsServer(pki_->server_cert, pki_->server_key, d / "served");
    test::make_bundle(d / "v2" / "Brisel.app", {.version = "2.0.0", .payload = "two"});
    test::make_image(d / "v2" / "Brisel.app", *key_, TEAM, feed_folder(), "Brisel-2.0.0.tar.gz");
    test::make_image(d / "v2" / "Brisel.app", *key_, TEAM, feed_folder() / "sub",
                     "Brisel-2.0.0.tar.gz");
    // The signed bundle as a folder, for images broken after signing.
    fs::create_directories(d / "signed");
    test::run_command({"tar", "-xzf", (feed_folder() / "Brisel-2.0.0.tar.gz").string(), "-C",
                       (d / "signed").string()});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete other_key_;
    delete key_;
    delete pki_;
    delete dir_;
  }
  static fs::path feed_folder() { return dir_->path() / "served" / "feed"; }

  void SetUp() override {
    work_ = std::make_unique<test::TreeDir>("case");
    apps_ = work_->path() / "Applications";
    temp_root_ = work_->path() / "tmp";
    fs::create_directories(temp_root_);
    installed_ = apps_ / "Brisel.app";
    test::make_bundle(installed_, {.version = "1.0.0", .payload = "one"});
  }

  Options options() const {
    Options o;
    o.feed = server_->url("feed/latest.json");
    o.tls.ca_file = pki_->ca;
    o.public_key = key_->public_key;
    o.requirement = requirement_text(IDENTIFIER, TEAM);
    o.app = installed_;
    o.temp_root = temp_root_;
    o.download_limits = {5s, 5s, 4 * 1024 * 1024};
    return o;
  }

  static json entry(const std::string& image, const std::string& version = "2.0.0") {
    return {{"version", version}, {"dmg", image}, {"notes", ""}};
  }

  void expect_v2_installed(const fs::path& app) const {
    EXPECT_EQ(test::snapshot(app), relocated(test::snapshot(dir_->path() / "signed" / "Brisel.app"),
                                             app.filename().string()));
    EXPECT_EQ(test::read_file(app / "Contents/MacOS/brisel"), "#!/bin/sh\necho two\n");
  }

  // A snapshot whose top folder is renamed.
  static std::map<std::string, std::string> relocated(const std::map<std::string, std::string>& s,
                                                      const std::string& top) {
    std::map<std::string, std::string> out;
    for (const auto& [path, what] : s)
      out[top + path.substr(path.find('/') == std::string::npos ? path.size() : path.find('/'))] =
          what;
    return out;
  }

  // Nothing but the installed app in its folder, and no temporary folder.
  void expect_clean(const std::string& app_name = "Brisel.app") const {
    EXPECT_EQ(test::names_in(apps_), std::vector<std::string>{app_name});
    EXPECT_TRUE(fs::is_empty(temp_root_)) << "temporary folder left behind";
  }

  // Installing the update `feed_entry` names with `o` fails saying `says`;
  // the installed app stays as it was and nothing is left behind.
  void expect_refused(const json& feed_entry, const Options& o, const std::string& says) const {
    const auto before = test::snapshot(installed_);
    try {
      install(feed_entry, o);
      ADD_FAILURE() << "installed";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::snapshot(installed_), before);
    expect_clean();
  }

  static test::TreeDir* dir_;
  static test::Pki* pki_;
  static test::SigningKey* key_;
  static test::SigningKey* other_key_;
  static test::HttpsServer* server_;
  std::unique_ptr<test::TreeDir> work_;
  fs::path apps_, temp_root_, installed_;
};

test::TreeDir* Install::dir_ = nullptr;
test::Pki* Install::pki_ = nullptr;
test::SigningKey* Install::key_ = nullptr;
test::SigningKey* Install::other_key_ = nullptr;
test::HttpsServer* Install::server_ = nullptr;

TEST_F(Install, ReplacesTheInstalledAppWithTheNewVersion) {
  for (bool exchange : {true, false}) {
    SetUp();
    Options o = options();
    o.exchange = exchange;
    EXPECT_EQ(install(entry("Brisel-2.0.0.tar.gz"), o), installed_);
    expect_v2_installed(installed_);
    expect_clean();
  }
}

TEST_F(Install, FetchesAnImageWithAFolderPartFromThatSubFolder) {
  EXPECT_EQ(install(entry("sub/Brisel-2.0.0.tar.gz"), options()), installed_);
  expect_v2_installed(installed_);
  expect_clean();
}

TEST_F(Install, FollowsARedirectForTheImage) {
  EXPECT_EQ(install(entry("redirect-Brisel-2.0.0.tar.gz"), options()), installed_);
  expect_v2_installed(installed_);
}

TEST_F(Install, RemovesStaleStagedAndOldCopiesFirst) {
  for (const char* stale : {".Brisel.app.new", ".Brisel.app.old"}) {
    test::make_bundle(apps_ / stale, {.payload = "stale"});
    std::ofstream(apps_ / stale / "Contents" / "junk") << "left by an earlier attempt";
  }
  install(entry("Brisel-2.0.0.tar.gz"), options());
  expect_v2_installed(installed_);
  expect_clean();
}

TEST_F(Install, AnAppFolderWithAnotherNameKeepsItsName) {
  const fs::path beta = apps_ / "Brisel Beta.app";
  fs::rename(installed_, beta);
  installed_ = beta;
  EXPECT_EQ(install(entry("Brisel-2.0.0.tar.gz"), options()), beta);
  expect_v2_installed(beta);
  expect_clean("Brisel Beta.app");
}

TEST_F(Install, RefusesToRunOutsideAPackagedRun) {
  Options o = options();
  o.app.reset();
  EXPECT_THROW(install(entry("Brisel-2.0.0.tar.gz"), o), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(temp_root_));
}

TEST_F(Install, NeverWritesUnderUsrWhereThePackageManagerInstalledTheApp) {
  // Everything else is in order: a newer signed image on a reachable feed.
  for (const char* app : {"/usr/lib/brisel/Brisel.app", "/usr/local/lib/brisel/Brisel.app"}) {
    Options o = options();
    o.app = app;
    try {
      install(entry("Brisel-2.0.0.tar.gz"), o);
      ADD_FAILURE() << "installed over " << app;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("par le gestionnaire de paquets"), std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(fs::is_empty(temp_root_)) << app;
  }
}

TEST_F(Install, TrustsNoImageWithoutAPublicKey) {
  Options o = options();
  o.public_key.clear();
  expect_refused(entry("Brisel-2.0.0.tar.gz"), o, "pas de clé publique");
}

// A signed v2 bundle copied into `work`, ready to be broken.
fs::path signed_copy(const fs::path& signed_app, const fs::path& work) {
  const fs::path copy = work / "bad" / "Brisel.app";
  fs::create_directories(copy.parent_path());
  test::run_command({"cp", "-a", signed_app.string(), copy.string()});
  return copy;
}

TEST_F(Install, RefusesEveryBadImageLeavingTheInstalledAppUntouched) {
  const fs::path signed_app = dir_->path() / "signed" / "Brisel.app";
  const fs::path bad_folder = feed_folder() / "bad";
  fs::create_directories(bad_folder);
  const fs::path outside = work_->path() / "outside";
  // Each case writes the image `image` (or chooses the entry's image path
  // `path`) and names a piece of the expected error text.
  struct Case {
    const char* name;
    std::function<void(const fs::path& work, const fs::path& image)> make;
    const char* expected;
    std::string path = "";
    std::string version = "2.0.0";  // the entry's
  };
  auto broken = [&](std::function<void(const fs::path&)> edit) {
    return [=](const fs::path& work, const fs::path& image) {
      const fs::path app = signed_copy(signed_app, work);
      edit(app);
      test::pack_tree(app, image);
    };
  };
  auto with_entries = [&](std::vector<test::RawEntry> extra) {
    return [=](const fs::path& work, const fs::path& image) {
      test::pack_tree(signed_copy(signed_app, work), image, extra);
    };
  };
  // The signed copy changed, its list edited to match, and signed again
  // with this trusted comment.
  const std::string comment = std::string("identifier=") + IDENTIFIER + " team=" + TEAM;
  auto resigned = [&](std::function<void(const fs::path&, json& files)> edit, std::string trusted) {
    return [=](const fs::path& work, const fs::path& image) {
      const fs::path app = signed_copy(signed_app, work);
      const fs::path list_file = app / "Contents/_CodeSignature/CodeResources";
      json list = json::parse(test::read_file(list_file));
      edit(app, list["files"]);
      std::ofstream(list_file, std::ios::trunc) << list.dump(1);
      test::sign_list(app, *key_, trusted, "Brisel 2.0.0");
      test::pack_tree(app, image);
    };
  };
  // A file given a mode the install forbids, the signed list saying so too.
  auto resigned_with_mode = [&](std::string file, fs::perms mode, std::string listed) {
    return resigned(
        [=](const fs::path& app, json& files) {
          fs::permissions(app / file, mode);
          files[file]["mode"] = listed;
        },
        comment + " version=2.0.0");
  };
  const std::string signature = "Contents/_CodeSignature/CodeResources.minisig";
  auto edit_signature = [&](std::function<std::string(const std::string&)> edit) {
    return broken([=](const fs::path& app) {
      const std::string text = test::read_file(app / signature);
      std::ofstream(app / signature, std::ios::trunc) << edit(text);
    });
  };
  auto signed_as = [&](test::BundleSpec desc, const char* team, const test::SigningKey* key) {
    return [=](const fs::path& work, const fs::path& image) {
      test::make_bundle(work / "src" / "Brisel.app", desc);
      test::make_image(work / "src" / "Brisel.app", *key, team, image.parent_path(),
                       image.filename().string());
    };
  };
  const std::vector<Case> cases = {
      {"one changed byte", broken([](const fs::path& app) {
         std::ofstream(app / "Contents/MacOS/brisel") << "#!/bin/sh\necho twp\n";
       }),
       "fichier modifié"},
      {"a changed mode", broken([](const fs::path& app) {
         fs::permissions(app / "Contents/Resources/notes.txt", fs::perms(0644));
       }),
       "fichier modifié"},
      {"a missing file",
       broken([](const fs::path& app) { fs::remove(app / "Contents/Resources/notes.txt"); }),
       "fichier manquant"},
      {"an extra file", broken([](const fs::path& app) {
         std::ofstream(app / "Contents/MacOS/extra") << "#!/bin/sh\n";
       }),
       "fichier en trop"},
      {"a changed link", broken([](const fs::path& app) {
         fs::remove(app / "Contents/Resources/current");
         fs::create_symlink("fixed/data", app / "Contents/Resources/current");
       }),
       "lien modifié"},
      {"a changed list", broken([](const fs::path& app) {
         std::ofstream(app / "Contents/_CodeSignature/CodeResources", std::ios::app) << " ";
       }),
       "signature fausse"},
      {"no signature", broken([](const fs::path& app) {
         fs::remove(app / "Contents/_CodeSignature/CodeResources.minisig");
       }),
       "CodeResources.minisig manque"},
      {"another bundle identifier",
       signed_as({.version = "2.0.0", .identifier = "app.other.Brisel"}, TEAM, key_),
       "autre identifiant"},
      {"another team", signed_as({.version = "2.0.0"}, "OTHERTEAM1", key_), "autre équipe"},
      {"another key", signed_as({.version = "2.0.0"}, TEAM, other_key_), "autre clé"},
      {"no Brisel.app at the top",
       [&](const fs::path& work, const fs::path& image) {
         const fs::path app = signed_copy(signed_app, work);
         fs::rename(app, app.parent_path() / "Other.app");
         test::pack_tree(app.parent_path() / "Other.app", image);
       },
       "Brisel.app manque"},
      {"a .. entry", with_entries({{test::RawEntry::FILE, "Brisel.app/../../escaped", "x"}}),
       "\"..\""},
      {"an absolute path",
       with_entries({{test::RawEntry::FILE, (outside / "absolute").string(), "x"}}),
       "chemin absolu"},
      {"a link leaving the image",
       with_entries({{test::RawEntry::LINK, "Brisel.app/Contents/Resources/out",
                      "../../../../../../../../etc"}}),
       "sort de l'image"},
      {"a signed link leaving the bundle",
       [&](const fs::path& work, const fs::path& image) {
         const fs::path app = work / "src" / "Brisel.app";
         test::make_bundle(app, {.version = "2.0.0"});
         fs::create_symlink("../../../Other", app / "Contents/Resources/out");
         test::make_image(app, *key_, TEAM, work / "signed", "image.tar.gz");
         fs::create_directories(work / "x");
         test::run_command({"tar", "-xzf", (work / "signed" / "image.tar.gz").string(), "-C",
                            (work / "x").string()});
         test::pack_tree(work / "x" / "Brisel.app", image, {{test::RawEntry::DIR, "Other", ""}});
       },
       "sort du paquet"},
      {"a link through a link",
       with_entries({{test::RawEntry::LINK, "here", "."},
                     {test::RawEntry::LINK, "Brisel.app/Contents/Resources/up",
                      "../../../here/here/here/../.."}}),
       "sort de l'image"},
      {"a hard link",
       with_entries({{test::RawEntry::HARDLINK, "Brisel.app/Contents/hard",
                      "Brisel.app/Contents/Info.plist"}}),
       "lien physique"},
      {"a device", with_entries({{test::RawEntry::DEVICE, "Brisel.app/Contents/null", ""}}),
       "fichier spécial"},
      {"a truncated archive",
       [&](const fs::path& work, const fs::path& image) {
         test::pack_tree(signed_copy(signed_app, work), image);
         fs::resize_file(image, fs::file_size(image) / 2);
       },
       "illisible"},
      {"not an archive",
       [](const fs::path&, const fs::path& image) { std::ofstream(image) << "<html>"; },
       "illisible"},
      {"an endless body", [](const fs::path&, const fs::path&) {}, "la limite", "endless.tar.gz"},
      {"a stalled body", [](const fs::path&, const fs::path&) {}, "délai dépassé", "stall.tar.gz"},
      {"a missing image", [](const fs::path&, const fs::path&) {}, "statut HTTP 404",
       "absent.tar.gz"},
      {"an image path that names no file", [](const fs::path&, const fs::path&) {}, "ne nomme pas",
       "sub/"},
      // The bundle's own folder and every mode installed.
      {"a world-writable bundle folder",
       broken([](const fs::path& app) { fs::permissions(app, fs::perms(0777)); }),
       "dossier modifié : ."},
      {"a signed world-writable folder",
       resigned_with_mode("Contents/Resources", fs::perms(0777), "0777"), "mode interdit"},
      {"a signed set-id program",
       resigned_with_mode("Contents/MacOS/brisel", fs::perms(04755), "4755"), "mode interdit"},
      {"a list that leaves out the bundle folder",
       resigned([](const fs::path&, json& files) { files.erase("."); }, comment + " version=2.0.0"),
       "dossier du paquet"},
      // The signature files land in the installed app: every byte checked.
      {"text after the signature",
       edit_signature([](const std::string& text) { return text + "#!/bin/sh\necho hi\n"; }),
       "format minisign"},
      {"another untrusted comment", edit_signature([](const std::string& text) {
         return "untrusted comment: rm -rf ~" + text.substr(text.find('\n'));
       }),
       "commentaire non signé inattendu"},
      {"carriage returns in the signature", edit_signature([](const std::string& text) {
         std::string crlf;
         for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }),
       "caractères de contrôle"},
      {"an executable signature file",
       broken([=](const fs::path& app) { fs::permissions(app / signature, fs::perms(0755)); }),
       "au lieu de 0644"},
      {"a writable list", broken([](const fs::path& app) {
         fs::permissions(app / "Contents/_CodeSignature/CodeResources", fs::perms(0666));
       }),
       "au lieu de 0644"},
      // Rollback and replay.
      {"an older signed image", signed_as({.version = "1.5.0"}, TEAM, key_),
       "et non la version 2.0.0"},
      {"the installed version again", [](const fs::path&, const fs::path&) {}, "pas plus récente",
       "Brisel-2.0.0.tar.gz", "1.0.0"},
      {"an older entry", [](const fs::path&, const fs::path&) {}, "pas plus récente",
       "Brisel-2.0.0.tar.gz", "0.9.0"},
      {"the right image under a newer entry", [](const fs::path&, const fs::path&) {},
       "et non la version 2.1.0", "Brisel-2.0.0.tar.gz", "2.1.0"},
      {"a signature without a version", resigned([](const fs::path&, json&) {}, comment),
       "ne porte pas de version"},
      {"a relabelled version", edit_signature([](std::string text) {
         text.replace(text.find("version=2.0.0"), 13, "version=2.1.0");
         return text;
       }),
       "falsifié", "", "2.1.0"},
      // Bounded work: unpacked size, layers, entries, depth, sizes.
      {"gzip in gzip",
       [&](const fs::path& work, const fs::path& image) {
         test::pack_tree(signed_copy(signed_app, work), work / "inner.tar.gz");
         test::gzip_file(work / "inner.tar.gz", image);
       },
       "compression imbriquée"},
      {"a bomb of zeros",
       with_entries({{test::RawEntry::FILE, "Brisel.app/Contents/zeros",
                      std::string(IMAGE_UNPACK_FLOOR + 1, '\0')}}),
       "la limite"},
      {"a sparse file",
       with_entries(
           {{test::RawEntry::SPARSE, "Brisel.app/Contents/sparse", "x", std::uint64_t{8} << 30}}),
       "fichier creux"},
      {"a file larger than listed", broken([](const fs::path& app) {
         std::ofstream(app / "Contents/Resources/notes.txt", std::ios::app)
             << std::string(4096, 'x');
       }),
       "octets au lieu de"},
      {"more entries than allowed",
       [&](const fs::path& work, const fs::path& image) {
         std::vector<test::RawEntry> empty;
         for (std::uint64_t i = 0; i <= IMAGE_MAX_ENTRIES; ++i) {
           empty.push_back({test::RawEntry::FILE, "Brisel.app/e" + std::to_string(i), ""});
         }
         test::pack_tree(signed_copy(signed_app, work), image, empty);
       },
       "entrées"},
      {"4,000 nested folders",
       [&](const fs::path& work, const fs::path& image) {
         std::vector<test::RawEntry> nested;
         std::string name = "Brisel.app";
         for (int i = 0; i < 4000; ++i) nested.push_back({test::RawEntry::DIR, name += "/d", ""});
         test::pack_tree(signed_copy(signed_app, work), image, nested);
       },
       "niveaux"},
      {"a path longer than the limit",
       with_entries(
           {{test::RawEntry::FILE,
             "Brisel.app/" + std::string(250, 'a') + "/" + std::string(250, 'b') + "/" +
                 std::string(250, 'c') + "/" + std::string(250, 'd') + "/" + std::string(250, 'e'),
             "x"}}),
       "octets"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const fs::path work = work_->path() / "make";
    fs::create_directories(work);
    std::string path = c.path;
    if (path.empty()) {
      path = "bad/" + std::to_string(++n) + ".tar.gz";
      c.make(work, feed_folder() / path);
    }
    Options o = options();
    o.download_limits.stall_timeout = 1s;
    expect_refused(entry(path, c.version), o, c.expected);
    EXPECT_FALSE(fs::exists(outside / "absolute"));
  }
}

TEST_F(Install, RefusesAnImageThatTricklesInUnderTheLeastRate) {
  Options o = options();
  o.download_limits.min_window_bytes = 1000;
  o.download_limits.rate_window = 1s;
  expect_refused(entry("trickle.tar.gz"), o, "trop lent");
}

TEST_F(Install, ExtractsIntoATemporaryRootReachedThroughALink) {
  const fs::path real = work_->path() / "real-tmp";
  fs::create_directories(real);
  fs::remove(temp_root_);
  fs::create_directory_symlink(real, temp_root_);
  Options o = options();
  EXPECT_EQ(install(entry("Brisel-2.0.0.tar.gz"), o), installed_);
  expect_v2_installed(installed_);
  EXPECT_TRUE(fs::is_empty(real));
}

TEST_F(Install, RemovesTemporaryFoldersThatKilledInstallsLeft) {
  // Left by a killed install: read-only folders, and paths past PATH_MAX.
  const fs::path stale = temp_root_ / "brisel-update.dead01";
  test::make_bundle(stale / "mnt" / "Brisel.app", {});
  std::string deep = (stale / "deep").string();
  fs::create_directories(deep);
  UniqueFd fd(::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < 40; ++i) {
    const std::string name(200, static_cast<char>('a' + i % 26));
    ASSERT_EQ(::mkdirat(fd.get(), name.c_str(), 0755), 0);
    fd.reset(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
  }
  fd.reset();
  // A live install holds its folder locked; other folders are not ours.
  const fs::path live = temp_root_ / "brisel-update.live01";
  fs::create_directories(live);
  UniqueFd lock(::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  const fs::path other = temp_root_ / "something-else";
  fs::create_directories(other);

  install(entry("Brisel-2.0.0.tar.gz"), options());
  expect_v2_installed(installed_);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
}

using test::names_in;

TEST_F(Install, RemovesWhatAKilledInstallLeftAndNothingElse) {
  using Names = std::vector<std::string>;
  const Names ALL_COPIES = {".Brisel.app.new", ".Brisel.app.old", "Brisel.app"};
  const Names DEAD_TEMP = {"brisel-update.dead01"};
  struct Case {
    const char* name;
    // Changes the killed install's leftovers or the options; may keep a
    // lock held until the case is checked.
    std::function<void(Options&, std::vector<UniqueFd>& held)> arrange;
    Names apps_left;
    Names temp_left;
  };
  // A folder of the user's that a link points to.
  auto outside = [&] { return work_->path() / "outside"; };
  const std::vector<Case> cases = {
      {"a killed install", [](Options&, std::vector<UniqueFd>&) {}, {"Brisel.app"}, {}},
      {"names that are not ours",
       [&](Options&, std::vector<UniqueFd>&) {
         fs::remove_all(apps_ / ".Brisel.app.old");
         fs::create_directories(outside() / "Brisel.app");
         fs::create_directory_symlink(outside(), apps_ / ".Brisel.app.old");
         fs::create_directories(apps_ / "Brisel.app.new");
         fs::create_directories(apps_ / ".Brisel.app.older");
         std::ofstream(apps_ / ".Brisel.app.new.txt") << "mine";
         fs::create_directories(temp_root_ / "something-else");
         std::ofstream(temp_root_ / "brisel-update.file") << "a file";
       },
       {".Brisel.app.new.txt", ".Brisel.app.old", ".Brisel.app.older", "Brisel.app",
        "Brisel.app.new"},
       {"brisel-update.file", "something-else"}},
      {"an install under way",
       [&](Options&, std::vector<UniqueFd>& held) {
         held.emplace_back(::open(apps_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         ASSERT_EQ(::flock(held.back().get(), LOCK_EX | LOCK_NB), 0);
       },
       ALL_COPIES, DEAD_TEMP},
      {"an app run from the staged copy",
       [&](Options& o, std::vector<UniqueFd>&) {
         test::make_bundle(apps_ / ".Brisel.app.new" / "whole", {});
         o.app = apps_ / ".Brisel.app.new";
       },
       ALL_COPIES,
       {}},
      {"an installed app that links to the old copy",
       [&](Options&, std::vector<UniqueFd>&) {
         fs::remove_all(installed_);
         fs::create_directory_symlink(".Brisel.app.old", installed_);
       },
       {".Brisel.app.old", "Brisel.app"},
       {}},
      {"a development run",
       [](Options& o, std::vector<UniqueFd>&) { o.app.reset(); },
       ALL_COPIES,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A staged copy half made, an old copy half removed (read-only folders
    // in both), and the temporary folder of the killed install.
    test::make_bundle(apps_ / ".Brisel.app.new", {.payload = "half new"});
    test::make_bundle(apps_ / ".Brisel.app.old", {.payload = "half old"});
    fs::remove(apps_ / ".Brisel.app.old" / "Contents" / "Info.plist");
    test::make_bundle(temp_root_ / "brisel-update.dead01" / "mnt" / "Brisel.app", {});
    const auto installed_before = test::snapshot(installed_);
    Options o = options();
    std::vector<UniqueFd> held;
    c.arrange(o, held);
    remove_leftovers(o);
    EXPECT_EQ(names_in(apps_), c.apps_left);
    EXPECT_EQ(names_in(temp_root_), c.temp_left);
    if (!fs::is_symlink(installed_)) {
      EXPECT_EQ(test::snapshot(installed_), installed_before);
    }
    if (fs::exists(outside())) {
      EXPECT_TRUE(fs::is_directory(outside() / "Brisel.app"));
    }
  }
}

TEST_F(Install, LeavesAnotherUsersCopiesAndFolders) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  test::make_bundle(apps_ / ".Brisel.app.new", {});
  fs::create_directories(temp_root_ / "brisel-update.theirs");
  for (const fs::path& path : {apps_ / ".Brisel.app.new", temp_root_ / "brisel-update.theirs"}) {
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
  }
  remove_leftovers(options());
  EXPECT_EQ(names_in(apps_), (std::vector<std::string>{".Brisel.app.new", "Brisel.app"}));
  EXPECT_EQ(names_in(temp_root_), std::vector<std::string>{"brisel-update.theirs"});
}

TEST_F(Install, AFailedWriteInExtractionIsNamedNotBlamedOnTheSignature) {
  // A file size limit stands for a full disk: the 3 MiB resource cannot be
  // written whole, and before, the short write passed as a warning.
  const fs::path app = work_->path() / "big" / "Brisel.app";
  test::make_bundle(app, {.version = "2.0.0", .payload = "two"});
  std::ofstream(app / "Contents/Resources/big") << std::string(3 << 20, 'z');
  test::make_image(app, *key_, TEAM, feed_folder() / "sub", "big.tar.gz");
  const auto before = test::snapshot(installed_);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 2 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    install(entry("sub/big.tar.gz"), options());
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_NE(error.find("écriture de Brisel.app/Contents/Resources/big impossible"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("signature"), std::string::npos) << error;
  EXPECT_EQ(test::snapshot(installed_), before);
  expect_clean();
}

TEST(Attach, StopsInflatingWithinTheBudgetEvenInsideOneSkip) {
  // A folder whose pax header gives it 256 MiB of zeros: libarchive skips
  // that data inside one header read. The image comes through a pipe of one
  // page, so the bytes written into it are the bytes read, give or take a
  // page; an image without a size has the smallest budget.
  const std::uint64_t budget = unpack_budget(0);
  const test::FolderBomb bomb = test::folder_bomb("Brisel.app/bomb/", 16 * budget);
  test::TreeDir dir("bomb");
  const fs::path image = dir.path() / "bomb.tar.gz";
  const fs::path mount = dir.path() / "mnt";
  ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
  fs::create_directories(mount);
  const auto old_handler = ::signal(SIGPIPE, SIG_IGN);
  std::uint64_t written = 0;
  std::thread writer([&] {
    UniqueFd fd(::open(image.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_GE(::fcntl(fd.get(), F_SETPIPE_SZ, 4096), 0);
    while (written < bomb.image.size()) {
      const size_t n = std::min<size_t>(4096, bomb.image.size() - written);
      const ssize_t put = ::write(fd.get(), bomb.image.data() + written, n);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      written += static_cast<std::uint64_t>(put);
    }
  });
  std::string error;
  try {
    attach(image, mount);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  writer.join();
  ::signal(SIGPIPE, old_handler);
  EXPECT_NE(error.find("la limite"), std::string::npos) << error;
  // Within the budget, what one read and the pipe's page inflate to, and
  // the gzip reader's buffer: far below twice the budget.
  EXPECT_LE(bomb.inflated_at_most(written), 2 * budget)
      << written << " of " << bomb.image.size() << " compressed bytes read";
  EXPECT_TRUE(fs::is_empty(mount));
}

TEST(RemoveTree, RemovesPathsLongerThanPathMaxAndReadOnlyFolders) {
  test::TreeDir dir("remove");
  const fs::path top = dir.path() / "top";
  fs::create_directories(top);
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // 60 levels of 200 characters: 12,000 bytes of path, beyond PATH_MAX.
  for (int i = 0; i < 60; ++i) {
    const std::string name(200, static_cast<char>('a' + i % 26));
    ASSERT_EQ(::mkdirat(fd.get(), "side", 0755), 0);
    ASSERT_EQ(::mkdirat(fd.get(), name.c_str(), 0755), 0);
    UniqueFd below(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(below);
    UniqueFd file(::openat(below.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file);
    ASSERT_EQ(::symlinkat("..", below.get(), "up"), 0);
    if (i % 7 == 0) ::fchmod(fd.get(), 0555);
    fd = std::move(below);
  }
  fd.reset();
  EXPECT_FALSE(remove_tree(top)) << "error";
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_FALSE(remove_tree(top)) << "a missing path is nothing to do";
}

}  // namespace
}  // namespace velkor::updater
