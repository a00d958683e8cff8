// The controller test's lines: padding and the right stick's directions.
#include <gtest/gtest.h>

#include "velkor/daemon/test_mode.hpp"

namespace velkor::daemon {
namespace {

TEST(TestLines, NamesArePaddedToTwelve) {
  EXPECT_EQ(test_line("south", true), "south        down");
  // 17 characters: the name padded to 12 columns, one separating space, then the 4 letters of
  // "down".
  EXPECT_EQ(test_line("south", true).size(), 17u);
  EXPECT_EQ(test_line("stick_right", true), "stick_right  down");
  EXPECT_EQ(test_line("rstick_down", false), "rstick_down  up");
  // A name longer than twelve characters is not cut, and it still gets the single separating
  // space.
  EXPECT_EQ(test_line("a_name_longer_than_twelve", false), "a_name_longer_than_twelve up");
}

TEST(TestLines, RightStickDirectionsAreStrict) {
  using D = StickDirection;
  struct Case {
    int right_y;
    D direction;
  };
  // Only values beyond ±12000 leave the centre: -12000 and 12000 stay centred, and one step
  // further counts as up or down, out to both ends of the signed 16-bit range.
  const Case cases[] = {{-32768, D::kUp}, {-12001, D::kUp},  {-12000, D::kCentred}, {0, D::kCentred},
                        {12000, D::kCentred}, {12001, D::kDown}, {32767, D::kDown}};
  for (const Case& c : cases) EXPECT_EQ(stick_direction(c.right_y), c.direction) << c.right_y;
}

TEST(TestLines, RightStickMovesReleaseBeforePress) {
  using D = StickDirection;
  using Lines = std::vector<std::string>;
  // An unchanged direction gives no lines, whether centred or not.
  EXPECT_EQ(rstick_lines(D::kCentred, D::kCentred), Lines{});
  EXPECT_EQ(rstick_lines(D::kUp, D::kUp), Lines{});
  EXPECT_EQ(rstick_lines(D::kCentred, D::kUp), Lines{"rstick_up    down"});
  EXPECT_EQ(rstick_lines(D::kUp, D::kCentred), Lines{"rstick_up    up"});
  // Crossing straight from up to down releases the old direction before pressing the new one, as
  // two lines in that order.
  EXPECT_EQ(rstick_lines(D::kUp, D::kDown), (Lines{"rstick_up    up", "rstick_down  down"}));
  EXPECT_EQ(rstick_lines(D::kDown, D::kUp), (Lines{"rstick_down  up", "rstick_up    down"}));
}

}  // namespace
}  // namespace velkor::daemon
