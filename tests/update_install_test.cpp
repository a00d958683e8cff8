// Installs end to end: an installed v1 bundle in a temporary folder updates
// itself to a v2 image served over HTTPS and signed with a throw-away key;
// every bad image is refused with the installed app byte-identical, no staged
// copy and no temporary folder left.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "velkor/updater/build_settings.hpp"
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

  static json entry(const std::string& dmg) {
    return {{"version", "2.0.0"}, {"dmg", dmg}, {"notes", ""}};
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
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(apps_)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{app_name});
    EXPECT_TRUE(fs::is_empty(temp_root_)) << "temporary folder left behind";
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

TEST_F(Install, FetchesADmgWithAFolderPartFromThatSubFolder) {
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

TEST_F(Install, TrustsNoImageWithoutAPublicKey) {
  Options o = options();
  o.public_key.clear();
  const auto before = test::snapshot(installed_);
  try {
    install(entry("Brisel-2.0.0.tar.gz"), o);
    FAIL() << "installed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("pas de clé publique"), std::string::npos) << e.what();
  }
  EXPECT_EQ(test::snapshot(installed_), before);
  expect_clean();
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
  // Each case writes the image `image` (or chooses "dmg") and names a piece of
  // the expected error text.
  struct Case {
    const char* name;
    std::function<void(const fs::path& work, const fs::path& image)> make;
    const char* expected;
    std::string dmg = "";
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
      {"a dmg that names no file", [](const fs::path&, const fs::path&) {}, "ne nomme pas", "sub/"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const fs::path work = work_->path() / "make";
    fs::create_directories(work);
    std::string dmg = c.dmg;
    if (dmg.empty()) {
      dmg = "bad/" + std::to_string(++n) + ".tar.gz";
      c.make(work, feed_folder() / dmg);
    }
    const auto before = test::snapshot(installed_);
    Options o = options();
    o.download_limits.stall_timeout = 1s;
    try {
      install(entry(dmg), o);
      ADD_FAILURE() << "installed";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::snapshot(installed_), before);
    expect_clean();
    EXPECT_FALSE(fs::exists(outside / "absolute"));
  }
}

}  // namespace
}  // namespace velkor::updater
