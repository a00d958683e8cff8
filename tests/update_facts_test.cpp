// Versions, facts file reading and telling a packaged run from a development
// run.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "velkor/desktop/bundle.hpp"
#include "velkor/json_depth.hpp"
#include "velkor/updater/build_settings.hpp"
#include "velkor/updater/feed.hpp"
#include "velkor/updater/version.hpp"

namespace velkor::updater {
using namespace velkor::desktop;
namespace {
namespace fs = std::filesystem;

// One version pair and whether the offered one counts as newer than the running one.
struct Comparison {
  const char* offered;
  const char* running;
  bool newer;
};

// The cases show the rules: parts compare as numbers (0.10 beats 0.9, 1.010 beats 1.9, 1.02 equals
// 1.2), an equal prefix with more parts is greater (0.3.0 beats 0.3), a suffix from '-' on is cut
// (0.4.0-beta equals 0.4.0), and the largest unsigned 64-bit value still parses as a part.
TEST(Version, ComparesPartsAsNumbersWithLongerPrefixGreater) {
  const Comparison cases[] = {
      {"0.3.1", "0.3.0", true},      {"0.3.0", "0.3.0", false},
      {"0.3.0", "0.3.1", false},     {"0.10.0", "0.9.0", true},
      {"0.9.0", "0.10.0", false},    {"0.3.0", "0.3", true},
      {"0.3", "0.3.0", false},       {"0.4.0", "0.4.0-beta", false},
      {"0.4.0-beta", "0.3.9", true}, {"0.4.0-beta", "0.4.0", false},
      {"1.02", "1.2", false},        {"1.010", "1.9", true},
      {"1-rc1-2", "1", false},       {"2", "1.99.99", true},
      {"0.0.0.1", "0.0.0", true},    {"18446744073709551615", "1", true},
  };
  for (const Comparison& c : cases) {
    EXPECT_EQ(is_newer(parse(c.offered), parse(c.running)), c.newer)
        << c.offered << " against " << c.running;
  }
}

// Numeric parsing drops leading zeros, so "007" becomes 7; everything from the first '-' on is
// cut, including a dotted suffix like "-beta.2".
TEST(Version, ParsesLeadingZerosAndCutsTheSuffix) {
  EXPECT_EQ(parse("007.0.10"), (Version{7, 0, 10}));
  EXPECT_EQ(parse("0.4.0-beta.2"), (Version{0, 4, 0}));
  EXPECT_EQ(parse("3"), (Version{3}));
}

// Refused: empty text or empty parts, signs, spaces on either side, other separators, hex,
// non-ASCII digits, and a part one past the largest unsigned 64-bit value.
TEST(Version, RefusesWhatIsNotNumbersJoinedByDots) {
  const char* bad[] = {"",    "v1.0",  "1..2", ".1",   "1.",
                       "1.a", "-beta", "1.2 ", " 1.2", "+1.2",
                       "1,2", "1.-2",  "0x10", "١.٢",  "18446744073709551616"};
  for (const char* text : bad) EXPECT_THROW(parse(text), std::runtime_error) << '"' << text << '"';
}

TEST(JsonDepth, AcceptsTheLimitAndRefusesDeeperInput) {
  // Builds depth opening brackets then as many closing ones, e.g. nested(3, '[', ']') gives
  // "[[[]]]".
  const auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<size_t>(depth), open) +
           std::string(static_cast<size_t>(depth), close);
  };
  EXPECT_NO_THROW(parse_json(nested(MAX_JSON_DEPTH, '[', ']')));
  // Exactly MAX_JSON_DEPTH levels pass and one more throws JsonTooDeep.
  EXPECT_THROW(parse_json(nested(MAX_JSON_DEPTH + 1, '[', ']')), JsonTooDeep);
  std::string objects;
  // The loop runs MAX_JSON_DEPTH + 1 times, so the objects nest one level past the limit, checking
  // that objects count like arrays.
  for (int i = 0; i <= MAX_JSON_DEPTH; ++i) objects += "{\"a\":";
  objects += "1" + std::string(MAX_JSON_DEPTH + 1, '}');
  EXPECT_THROW(parse_json(objects), JsonTooDeep);
  // Very deep input must also be refused through the ordered_json instantiation.
  EXPECT_THROW(parse_json<nlohmann::ordered_json>(nested(400000, '[', ']')), JsonTooDeep);
  // Shallow but malformed input still raises the library's parse_error, not JsonTooDeep.
  EXPECT_THROW(parse_json("[1,"), nlohmann::json::parse_error);
  EXPECT_EQ(parse_json(R"({"version": "1.0", "notes": [[["x"]]]})")["notes"][0][0][0], "x");
}

TEST(FactsFile, ReadsTopLevelStringsAndSkipsNestedValues) {
  // The sample hides the version key inside a comment and inside a nested dict; only the top-level
  // key after them may be found, and character entities must be decoded.
  const char* facts = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <!-- a comment <key>CFBundleShortVersionString</key><string>9</string> -->
  <key>Nested</key>
  <dict><key>CFBundleShortVersionString</key><string>8.8</string></dict>
  <key>List</key><array><string>x</string><true/></array>
  <key>LSUIElement</key><true/>
  <key>CFBundleShortVersionString</key>
  <string>1.2.3</string>
  <key>Name</key><string>Tom &amp; Jerry &#233;t&#xE9; &lt;3&gt;</string>
  <key>Empty</key><string/>
</dict>
</plist>
)";
  EXPECT_EQ(facts_string(facts, "CFBundleShortVersionString"), "1.2.3");
  EXPECT_EQ(facts_string(facts, "Name"), "Tom & Jerry été <3>");
  EXPECT_EQ(facts_string(facts, "Empty"), "");
  // A key whose value is not a string, such as <true/>, reads as nullopt, the same as a missing
  // key.
  EXPECT_EQ(facts_string(facts, "LSUIElement"), std::nullopt);
  EXPECT_EQ(facts_string(facts, "Missing"), std::nullopt);
  // Text that is not a plist and a plist cut off midway both throw rather than return nullopt.
  EXPECT_THROW(facts_string("not a plist", "x"), std::runtime_error);
  EXPECT_THROW(facts_string("<plist><dict><key>a</key>", "x"), std::runtime_error);
}

TEST(FactsFile, ReadsTheBundlesOwnTemplate) {
  // Reads the template from the source tree, so its version is still the unsubstituted
  // placeholder.
  const std::string facts = test::read_file(BRISEL_SOURCE_DIR "/resources/Info.plist.in");
  EXPECT_EQ(facts_string(facts, "CFBundleExecutable"), "brisel");
  EXPECT_EQ(facts_string(facts, "CFBundleShortVersionString"), "@PROJECT_VERSION@");
}

// The test expects a path only for the named executable under Contents/MacOS of a folder ending in
// .app that has a facts file; any other program, folder or place gives nullopt.
TEST(AppPath, PresentOnlyForTheMainExecutableOfAnAppBundle) {
  test::TreeDir dir("bundle");
  const fs::path app = dir.path() / "Brisel.app";
  test::make_bundle(app, {});
  const fs::path other = dir.path() / "Brisel Beta.app";
  // A second bundle whose executable has another name, so the accepted name follows each bundle's
  // own facts.
  test::make_bundle(other, {.executable = "brisel-beta"});
  test::make_bundle(dir.path() / "Plain", {});
  EXPECT_EQ(app_path_for(app / "Contents/MacOS/brisel"), app);
  EXPECT_EQ(app_path_for(other / "Contents/MacOS/brisel-beta"), other);
  // Another program in the bundle, a folder that is not an app, no facts file.
  EXPECT_EQ(app_path_for(app / "Contents/MacOS/helper"), std::nullopt);
  EXPECT_EQ(app_path_for(dir.path() / "Plain/Contents/MacOS/brisel"), std::nullopt);
  EXPECT_EQ(app_path_for(dir.path() / "None.app/Contents/MacOS/brisel"), std::nullopt);
  EXPECT_EQ(app_path_for(app / "Contents/Resources/brisel"), std::nullopt);
  // No version was passed to make_bundle; the test expects 1.0.0 to be read back from the facts
  // file it wrote.
  EXPECT_EQ(bundle_version(app), "1.0.0");
}

TEST(AppPath, AbsentInADevelopmentRun) {
  // The test program runs from the build folder, not from a bundle.
  EXPECT_EQ(app_path(), std::nullopt);
  // With no app path there is no facts file to read, so asking for the current version throws.
  EXPECT_THROW(current_version(), std::runtime_error);
}

TEST(BuildSettings, RequirementNamesIdentifierAnchorAndTeam) {
  EXPECT_EQ(requirement_text("app.test.Brisel", "ABCDE12345"),
            "identifier \"app.test.Brisel\" and anchor apple generic and "
            "certificate leaf[subject.OU] = \"ABCDE12345\"");
  // The built-in requirement must equal the text built from the build's own identifier and team
  // settings.
  EXPECT_EQ(REQUIREMENT, requirement_text(BUNDLE_ID, TEAM_ID));
}

TEST(BuildSettings, FeedHostIsTheHostPartOfTheAddress) {
  // Port and path are dropped; text that is not an address yields an empty host.
  EXPECT_EQ(feed_host("https://updates.example.org:8443/brisel/latest.json"),
            "updates.example.org");
  EXPECT_EQ(feed_host("https://127.0.0.1/latest.json"), "127.0.0.1");
  EXPECT_EQ(feed_host("not an address"), "");
  // The build's own feed address must yield a host.
  EXPECT_FALSE(feed_host().empty());
}

// missing_channel is expected to return nullopt when feed, key and CA file are all usable,
// otherwise a reason naming each build setting at fault; loopback feeds count as reachable while
// .invalid hosts, even the bare name, do not, and a folder in place of the CA file fails.
TEST(BuildSettings, AnUpdateChannelNeedsAReachableFeedAKeyAndTheCaFile) {
  test::TreeDir dir("channel");
  const fs::path ca = dir.path() / "update-ca.pem";
  // Only a first PEM line is written; the release case still passes with it, so the test expects a
  // regular file to be enough here, not a whole certificate.
  std::ofstream(ca) << "-----BEGIN CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string feed;
    std::string key;
    fs::path ca_file;
    std::vector<const char*> named;  // the build settings the reason names
  };
  const std::string FEED_OK = "https://updates.example.org/brisel/latest.json";
  const std::string KEY = "RWQexamplekey";
  const Case cases[] = {
      {"a release", FEED_OK, KEY, ca, {}},
      {"a loopback feed", "https://127.0.0.1:8443/latest.json", KEY, ca, {}},
      {"no CA file", FEED_OK, KEY, dir.path() / "absent.pem", {"BRISEL_UPDATE_CA_BUNDLE"}},
      {"a folder for a CA file", FEED_OK, KEY, dir.path(), {"BRISEL_UPDATE_CA_BUNDLE"}},
      {"no key", FEED_OK, "", ca, {"BRISEL_UPDATE_PUBLIC_KEY"}},
      {"a feed under .invalid",
       "https://updates.brisel.invalid/latest.json",
       KEY,
       ca,
       {"BRISEL_UPDATE_FEED"}},
      {"the bare .invalid domain", "https://invalid/latest.json", KEY, ca, {"BRISEL_UPDATE_FEED"}},
      {"no feed", "", KEY, ca, {"BRISEL_UPDATE_FEED"}},
      {"nothing set",
       "https://updates.brisel.invalid/latest.json",
       "",
       dir.path() / "absent.pem",
       {"BRISEL_UPDATE_FEED", "BRISEL_UPDATE_PUBLIC_KEY", "BRISEL_UPDATE_CA_BUNDLE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.feed = c.feed;
    o.public_key = c.key;
    o.tls.ca_file = c.ca_file;
    const std::optional<std::string> missing = missing_channel(o);
    // A reason must be present exactly when some setting is expected to be named; value_or keeps
    // the failure message printable when it is absent.
    ASSERT_EQ(missing.has_value(), !c.named.empty()) << missing.value_or("");
    for (const char* setting : c.named) {
      EXPECT_NE(missing->find(setting), std::string::npos) << *missing;
    }
  }
}

}  // namespace
}  // namespace velkor::updater
