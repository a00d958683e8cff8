// Push-to-talk in key mode without X: the daemon posts the key through its
// uinput virtual keyboard, read back from that keyboard's evdev node; a new
// keyboard holds the key back without holding up the presses that follow;
// where /dev/uinput cannot be opened it says so once, and works once it can.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "kernel/guest_daemon.hpp"
#include "support/uinput_pad.hpp"
#include "velkor/daemon/post_key.hpp"

namespace velkor::test {
namespace {
namespace fs = std::filesystem;
using daemon::UINPUT_PATH;
using daemon::VIRTUAL_KEYBOARD_NAME;

const std::string SPACE_KEY_CONFIG = "push_to_talk_mode = \"key\"\npush_to_talk_keycode = 49\n";

class PostKeyUinput : public GuestDaemon {
 protected:
  void hold_r2(bool down) { pad.axis("righttrigger", down ? 32767 : 0); }
  UinputPad pad;
};

TEST_F(PostKeyUinput, KeyReachesTheVirtualKeyboardsNode) {
  auto daemon = start_daemon(SPACE_KEY_CONFIG);
  daemon->read_until("[velkor] connected: " + pad.name());
  // The first press makes the keyboard; its node can be read from then on.
  hold_r2(true);
  hold_r2(false);
  const std::string node = wait_for_node(VIRTUAL_KEYBOARD_NAME);
  ASSERT_FALSE(node.empty()) << "no virtual keyboard appeared";
  EvdevReader reader(node);
  for (int i = 0; i < 3; ++i) {
    hold_r2(true);
    EXPECT_EQ(reader.next_key(), (EvdevReader::Key{KEY_SPACE, 1}));
    hold_r2(false);
    EXPECT_EQ(reader.next_key(), (EvdevReader::Key{KEY_SPACE, 0}));
  }
}

// Whether the device of evdev `node` has `key` down now.
bool key_down(const std::string& node, int key) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char keys[KEY_MAX / 8 + 1] = {};
  const bool ok = ::ioctl(fd, EVIOCGKEY(sizeof keys), keys) >= 0;
  ::close(fd);
  return ok && ((keys[key / 8] >> (key % 8)) & 1) != 0;
}

// The first key makes the keyboard, which holds that key back a moment for
// the programs that read keyboards to open it: the daemon meanwhile goes on
// with the presses that follow, and the held key still goes down and up.
// (Whether Enter came before the held key depends on how fast tmux delivers
// it, which a loaded machine may delay past the hold: that is a figure for
// the benchmarks, not a check here.)
TEST_F(PostKeyUinput, APressRightAfterTheFirstKeyIsNotHeldUp) {
  auto daemon = start_daemon(SPACE_KEY_CONFIG);
  const std::filesystem::path bytes = raw_reader(pane());
  daemon->read_until("[velkor] connected: " + pad.name());
  hold_r2(true);
  pad.tap("a");  // south: Enter
  ASSERT_TRUE(eventually([&] { return read_file(bytes) == "\r"; })) << read_file(bytes);
  const std::string node = wait_for_node(VIRTUAL_KEYBOARD_NAME);
  ASSERT_FALSE(node.empty()) << "no virtual keyboard appeared";
  EXPECT_TRUE(eventually([&] { return key_down(node, KEY_SPACE); }));
  hold_r2(false);
  EXPECT_TRUE(eventually([&] { return !key_down(node, KEY_SPACE); }));
}

TEST_F(PostKeyUinput, MissingUinputIsSaidOnceThenRecovered) {
  auto daemon = start_daemon(SPACE_KEY_CONFIG);
  daemon->read_until("[velkor] connected: " + pad.name());
  const fs::path away = "/dev/uinput.away";
  fs::rename(UINPUT_PATH, away);
  // Puts it back whatever happens: the next tests need it.
  struct PutBack {
    fs::path from;
    ~PutBack() {
      std::error_code ec;
      if (fs::exists(from)) fs::rename(from, UINPUT_PATH, ec);
    }
  } put_back{away};
  for (int i = 0; i < 3; ++i) {
    hold_r2(true);
    hold_r2(false);
  }
  const auto lines = daemon->read_until("[velkor] push_to_talk failed: ", /*prefix=*/true);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("/dev/uinput cannot be opened (No such file or directory)"),
            std::string::npos)
      << lines.back();
  fs::rename(away, UINPUT_PATH);
  hold_r2(true);
  hold_r2(false);
  const std::string node = wait_for_node(VIRTUAL_KEYBOARD_NAME);
  ASSERT_FALSE(node.empty()) << "no virtual keyboard appeared once /dev/uinput was back";
  EvdevReader reader(node);
  hold_r2(true);
  EXPECT_EQ(reader.next_key(), (EvdevReader::Key{KEY_SPACE, 1}));
  hold_r2(false);
  EXPECT_EQ(reader.next_key(), (EvdevReader::Key{KEY_SPACE, 0}));
  // The failure was said once for the whole spell.
  daemon->signal(SIGTERM);
  for (const std::string& line : daemon->rest_of_output())
    EXPECT_EQ(line.find("push_to_talk failed"), std::string::npos) << line;
}

}  // namespace
}  // namespace velkor::test
