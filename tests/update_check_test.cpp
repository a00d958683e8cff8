// The feed against a local HTTPS server whose certificates come from a test
// CA: newer, equal and older versions, and every way reading it can fail.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>

#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "velkor/unique_fd.hpp"
#include "velkor/updater/feed.hpp"

namespace velkor::updater {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Fixture sharing one PKI, one served folder and three HTTPS servers across all its tests; the
// servers serve the same folder and differ only in certificate: one the test CA issued for the
// right host, one for the wrong host, one from a CA outside the carried file.
class Check : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite; the servers are created after the PKI whose
  // files they read and the folder they serve.
  static void SetUpTestSuite() {
    dir_ = new test::TreeDir("check");
    pki_ = new test::Pki(test::make_pki(dir_->path() / "pki"));
    served_ = dir_->path() / "served";
    fs::create_directories(served_);
    server_ = new test::HttpsServer(pki_->server_cert, pki_->server_key, served_);
    wrong_host_ = new test::HttpsServer(pki_->wrong_host_cert, pki_->wrong_host_key, served_);
    stranger_ = new test::HttpsServer(pki_->stranger_cert, pki_->stranger_key, served_);
  }
  // Deletes in reverse order of creation, so each server goes before the PKI and the folder it was
  // built from.
  static void TearDownTestSuite() {
    delete stranger_;
    delete wrong_host_;
    delete server_;
    delete pki_;
    delete dir_;
  }

  // Options for a running app at `running`, reading `feed`.
  Options options(const std::string& feed, const std::string& running = "0.3.0") {
    // apps_ gives each call its own folder, e.g. app-1, app-2, so facts files for different
    // running versions never overwrite each other within one test.
    const fs::path app = dir_->path() / ("app-" + std::to_string(++apps_)) / "Brisel.app";
    test::write_facts_file(app, {.version = running});
    Options o;
    o.feed = feed;
    o.tls.ca_file = pki_->ca;
    o.app = app;
    // Five-second limits here; the failure test shortens them to one second and adds a fourth,
    // two-second limit, the one the trickle case's expected text quotes.
    o.check_limits = {5s, 5s, FEED_MAX_BYTES};
    return o;
  }

  // Serves `body` as served/<name> and returns its address.
  std::string serve(const std::string& name, const std::string& body) {
    // Binary mode keeps the body byte for byte; serving the same name again replaces the file the
    // server reads.
    std::ofstream(served_ / name, std::ios::binary) << body;
    return server_->url(name);
  }

  static test::TreeDir* dir_;
  static test::Pki* pki_;
  static fs::path served_;
  static test::HttpsServer* server_;
  static test::HttpsServer* wrong_host_;
  static test::HttpsServer* stranger_;
  // Per-instance counter; gtest builds a new fixture object for each test, so it restarts at 0 in
  // each.
  int apps_ = 0;
};

// Out-of-line definitions of the statics; they stay null until SetUpTestSuite runs.
test::TreeDir* Check::dir_ = nullptr;
test::Pki* Check::pki_ = nullptr;
fs::path Check::served_;
test::HttpsServer* Check::server_ = nullptr;
test::HttpsServer* Check::wrong_host_ = nullptr;
test::HttpsServer* Check::stranger_ = nullptr;

// "0.10.0" against "0.9.0" checks a numeric rather than textual comparison, and "0.4.0" against
// "0.4.0-beta" checks that equal versions after the suffix is cut are not newer.
TEST_F(Check, ReturnsTheWholeEntryOnlyWhenItsVersionIsNewer) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  const Case cases[] = {{"0.3.1", "0.3.0", true},
                        {"0.3.0", "0.3.0", false},
                        {"0.2.9", "0.3.0", false},
                        {"0.10.0", "0.9.0", true},
                        {"0.4.0", "0.4.0-beta", false}};
  int n = 0;
  for (const Case& c : cases) {
    // The entry carries an unknown nested field, so the equality below shows check returns the
    // whole object and not only the fields it reads.
    const json entry = {{"version", c.offered},
                        {"dmg", "Brisel-x.tar.gz"},
                        {"notes", "Des nouveautés"},
                        {"extra", {{"kept", true}}}};
    // n gives each case its own file name, so no case reads an earlier case's entry.
    const std::string feed = serve("latest-" + std::to_string(++n) + ".json", entry.dump());
    const std::optional<json> found = check(options(feed, c.running));
    if (c.newer) {
      ASSERT_TRUE(found.has_value()) << c.offered << " against " << c.running;
      EXPECT_EQ(*found, entry);
    } else {
      EXPECT_FALSE(found.has_value()) << c.offered << " against " << c.running;
    }
  }
}

TEST_F(Check, APackageInstallReadsNoFeedAndSaysWhoUpdatesIt) {
  // The feed offers a newer version: only the install's place refuses it.
  const std::string feed =
      serve("latest-package.json", R"({"version": "9.0", "dmg": "a.tar.gz", "notes": ""})");
  // Places the app under /usr/lib; the test expects check to refuse there even though the feed
  // offers 9.0.
  Options o = options(feed);
  o.app = "/usr/lib/brisel/Brisel.app";
  try {
    check(o);
    ADD_FAILURE() << "a package install read the feed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "mises à jour par le gestionnaire de paquets : Brisel est installé dans "
                 "/usr/lib/brisel/Brisel.app, que je ne modifie pas");
  }
}

TEST_F(Check, FollowsHttpsRedirects) {
  serve("moved.json", R"({"version": "9.0", "dmg": "a.tar.gz", "notes": ""})");
  // The requested name has a redirect prefix; the test expects the server's redirect to lead to
  // moved.json and check to return its 9.0 entry.
  const std::optional<json> found = check(options(server_->url("redirect-moved.json")));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["version"], "9.0");
}

// A port on 127.0.0.1 where a socket listens but nobody ever accepts: the
// kernel completes TCP, TLS never answers.
struct DeafPort {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  // With listening false the bound socket never listens, so connects are refused; with true, the
  // backlog of 4 lets the kernel complete handshakes that nobody accepts.
  DeafPort(bool listening) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Binding to port 0 lets the kernel pick a free port; getsockname reads back which one it
    // chose.
    socklen_t size = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    if (listening) ::listen(fd.get(), 4);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/latest.json"; }
};

// Each case expects check to throw a runtime_error whose text contains the given piece; the cases
// cover an unreachable or untrusted server, an HTTP error status, malformed JSON, bad versions on
// either side, and the size, time and depth limits.
TEST_F(Check, FailsWithATextNamingTheCause) {
  const std::string good = R"({"version": "1.0", "dmg": "a.tar.gz", "notes": ""})";
  // Both ports are bound before the cases are built and stay bound through the whole loop, so no
  // other socket can take their numbers.
  const DeafPort refused(false);
  const DeafPort deaf(true);
  struct Case {
    const char* name;
    std::string feed;
    std::string running;
    std::string expected;  // a piece of the error's text
  };
  const std::vector<Case> cases = {
      {"CA outside the carried bundle", stranger_->url("latest-ok.json"), "0.3.0",
       "impossible de joindre"},
      {"host name mismatch", wrong_host_->url("latest-ok.json"), "0.3.0", "impossible de joindre"},
      {"nothing listening", refused.url(), "0.3.0", "impossible de joindre"},
      {"address that cannot resolve", "https://feed.brisel.invalid/latest.json", "0.3.0",
       "impossible de joindre"},
      {"not found", server_->url("missing.json"), "0.3.0", "statut HTTP 404"},
      {"not JSON", serve("latest-text.json", "version = 1.0"), "0.3.0", "n'est pas du JSON"},
      {"JSON array", serve("latest-array.json", "[\"1.0\"]"), "0.3.0", "n'est pas un objet JSON"},
      {"no version", serve("latest-none.json", R"({"dmg": "a.tar.gz"})"), "0.3.0",
       "ne donne pas de \"version\""},
      {"version a number", serve("latest-number.json", R"({"version": 1.0})"), "0.3.0",
       "n'est pas un texte"},
      {"version with a letter", serve("latest-letter.json", R"({"version": "v1.0"})"), "0.3.0",
       "n'est pas un nombre"},
      {"version with two dots", serve("latest-dots.json", R"({"version": "1..0"})"), "0.3.0",
       "une partie est vide"},
      {"running version bad", serve("latest-ok.json", good), "abc", "version en cours"},
      {"feed too large", serve("latest-big.json", std::string(FEED_MAX_BYTES + 1, ' ')), "0.3.0",
       "la limite"},
      {"redirect to http", server_->url("redirect-http-latest-ok.json"), "0.3.0",
       "impossible de joindre"},
      {"stall after headers", server_->url("stall.json"), "0.3.0", "délai dépassé"},
      {"silence after TLS", server_->url("silent.json"), "0.3.0", "délai dépassé"},
      {"TLS never answers", deaf.url(), "0.3.0", "délai dépassé"},
      {"a byte now and then, past the overall deadline", server_->url("trickle.json"), "0.3.0",
       "n'a pas tout envoyé en 2 s"},
      {"notes nested 400,000 levels",
       serve("latest-deep.json", R"({"version": "1.0", "notes": )" + std::string(400000, '[') +
                                     std::string(400000, ']') + "}"),
       "0.3.0", "plus de 64 niveaux"},
  };
  for (const Case& c : cases) {
    Options o = options(c.feed, c.running);
    // Shorter limits keep the timeout cases quick; the trickle case keeps sending bytes, so only
    // the two-second fourth limit ends it.
    o.check_limits = {1s, 1s, FEED_MAX_BYTES, 2s};
    try {
      check(o);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// The same URL appears in the failure table with a generic text; here the text must also name the
// scheme "http".
TEST_F(Check, RedirectToHttpIsRefusedByProtocol) {
  Options o = options(server_->url("redirect-http-latest-ok.json"));
  try {
    check(o);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"http\""), std::string::npos) << e.what();
  }
}

// With an absent CA file, check must throw a text containing "manque"; with a CA file from a
// different CA, the test server's chain must be refused.
TEST_F(Check, TrustsNothingWithoutItsCarriedCaFile) {
  serve("latest-ok.json", R"({"version": "1.0"})");
  Options o = options(server_->url("latest-ok.json"));
  o.tls.ca_file = dir_->path() / "absent.pem";
  try {
    check(o);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("manque"), std::string::npos) << e.what();
  }
  // Carrying another CA, the test server's certificate is refused.
  o.tls.ca_file = pki_->other_ca;
  EXPECT_THROW(check(o), std::runtime_error);
}

}  // namespace
}  // namespace velkor::updater
