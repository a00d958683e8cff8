// The main of every test program: points HOME at a fresh temporary folder
// before anything reads it, so that no test touches the user's own files.
// The folder is that of a later run: the setup guide is marked done, so that
// a tray app starts its daemon at once (first-run tests remove the marker).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
  static velkor::test::TempDir home("home");
  ::setenv("HOME", home.path().c_str(), 1);
  home.write(".config/velkor/.onboarded", "");
  ::unsetenv("VELKOR_PARENT_PID");
  ::unsetenv("VELKOR_DEBUG");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
