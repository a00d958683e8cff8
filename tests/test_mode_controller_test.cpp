// The controller test from end to end: a daemon in another process with a
// virtual controller, its real output lines read from the pipe.
#include <gtest/gtest.h>

#include <string>

#include "support/child.hpp"
#include "support/daemon_lines.hpp"
#include "support/temp_dir.hpp"

namespace velkor {
namespace {
using namespace test;

class TestModeController : public ::testing::Test {
 protected:
  std::unique_ptr<Child> start(const std::string& config = "") {
    if (!config.empty()) home.write(".config/velkor/config.toml", config);
    auto child = std::make_unique<Child>(ChildOptions{
        {built_program("brisel-test-pad"), "--daemon", "--test"},
        {{"HOME", home.path().string()}, {"VELKOR_PARENT_PID", std::nullopt}}});
    EXPECT_EQ(child->read_line(), BANNER);
    return child;
  }
  TempDir home{"home"};
};

TEST_F(TestModeController, PressesAndSticksBecomeTestLines) {
  auto daemon = start();
  daemon->write("attach Nintendo Switch Pro Controller\n");
  EXPECT_EQ(daemon->read_line(), "[velkor] connected: Nintendo Switch Pro Controller");
  struct Step {
    std::string command;
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {"button 0 a 1", {"east         down"}},  // A is the right button on a Nintendo pad
      {"button 0 a 0", {"east         up"}},
      {"axis 0 leftx 32767", {"stick_right  down"}},
      {"axis 0 leftx 0", {"stick_right  up"}},
      {"axis 0 righttrigger 16001", {"r2           down"}},
      {"axis 0 righty -12000", {}},
      {"axis 0 righty -32768", {"rstick_up    down"}},
      {"axis 0 righty 32767", {"rstick_up    up", "rstick_down  down"}},
      {"axis 0 righty 0", {"rstick_down  up"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    // A marker press after each step shows that no other line came between.
    daemon->write(step.command + "\nbutton 0 dpleft 1\nbutton 0 dpleft 0\n");
    std::vector<std::string> expected = step.lines;
    expected.push_back("left         down");
    expected.push_back("left         up");
    std::vector<std::string> got;
    while (got.size() < expected.size()) {
      auto line = daemon->read_line();
      if (!line) break;
      got.push_back(*line);
    }
    EXPECT_EQ(got, expected);
  }
}

TEST_F(TestModeController, LabelsOffAndDisconnectLine) {
  auto daemon = start("nintendo_labels = false\n");
  daemon->write("attach Joy-Con (R)\nbutton 0 a 1\ndetach 0\n");
  EXPECT_EQ(daemon->read_line(), "[velkor] connected: Joy-Con (R)");
  EXPECT_EQ(daemon->read_line(), "south        down");
  // SDL releases what the pad held before it removes it.
  auto lines = daemon->read_until("[velkor] controller disconnected: Joy-Con (R)");
  EXPECT_EQ(lines.front(), "south        up");
}

// The live test reads `nintendo_labels` as the daemon and the sheet do: a
// value that is not true or false takes the default (Nintendo labels on)
// instead of ending the test.
TEST_F(TestModeController, LabelsOfEveryValueAsTheDaemonReadsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"false", "south        down"},
      {"true", "east         down"},
      {"0", "east         down"},
      {"\"non\"", "east         down"},
  };
  for (const auto& [value, line] : cases) {
    SCOPED_TRACE(value);
    auto daemon = start(std::string("nintendo_labels = ") + value + "\n");
    daemon->write("attach Nintendo Switch Pro Controller\nbutton 0 a 1\n");
    EXPECT_EQ(daemon->read_line(), "[velkor] connected: Nintendo Switch Pro Controller");
    EXPECT_EQ(daemon->read_line(), line);
  }
}

}  // namespace
}  // namespace velkor
