// Replacing a file atomically never shows its content to anyone who could
// not read the file: every write into the temporary file happens under the
// file's own mode and owner. This test binary stands in for `write` itself
// to see the file at each write, so the check does not depend on timing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "velkor/settings/atomic_file.hpp"
#include "support/text_file.hpp"

namespace {

using velkor::test::read_file;

// The file that a write went to, as it stood at that write.
struct Seen {
  mode_t mode;
  uid_t uid;
  gid_t gid;
};
bool watching = false;
std::vector<Seen> seen;

}  // namespace

// Every `write` of this program: while watching, notes the regular file it
// writes to, then writes through the system call itself.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
  struct stat info {};
  if (watching && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    seen.push_back({info.st_mode & 07777, info.st_uid, info.st_gid});
  return ::syscall(SYS_write, fd, data, size);
}

namespace velkor::onboarding {
namespace {
namespace fs = std::filesystem;

TEST(AtomicFileWrites, ContentIsWrittenUnderTheFinalModeAndOwner) {
  // Debian's `nobody`: a user's file as root sees it.
  constexpr uid_t OTHER_USER = 65534;
  constexpr gid_t OTHER_GROUP = 65534;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::optional<mode_t> former_mode;  // none: no file yet
    mode_t umask;
    bool other_owner;  // the file belongs to another user (root only)
    mode_t final_mode;
  };
  const Case cases[] = {
      {"private file, usual umask", 0600, 022, false, 0600},
      {"read-only file", 0400, 022, false, 0400},
      {"shared file, strict umask", 0644, 077, false, 0644},
      {"new file", std::nullopt, 027, false, 0640},
      {"another user's private file", 0600, 022, true, 0600},
      {"another user's group file", 0660, 002, true, 0660},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && !root) continue;
    test::TempDir dir("atomic-mode");
    const fs::path file = dir.path() / "config.toml";
    if (c.former_mode) {
      std::ofstream(file) << "ancien\n";
      ASSERT_EQ(::chmod(file.c_str(), *c.former_mode), 0);
      if (c.other_owner) ASSERT_EQ(::chown(file.c_str(), OTHER_USER, OTHER_GROUP), 0);
    }
    const uid_t final_uid = c.other_owner ? OTHER_USER : ::geteuid();
    const gid_t final_gid = c.other_owner ? OTHER_GROUP : ::getegid();

    const mode_t mask = ::umask(c.umask);
    seen.clear();
    watching = true;
    write_file_atomically(file, std::string(100000, 'x'));
    watching = false;
    ::umask(mask);

    ASSERT_FALSE(seen.empty());
    for (const Seen& s : seen) {
      EXPECT_EQ(s.mode & ~c.final_mode, 0u) << std::oct << s.mode;
      EXPECT_EQ(s.uid, final_uid);
      EXPECT_EQ(s.gid, final_gid);
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.final_mode);
    EXPECT_EQ(info.st_uid, final_uid);
    EXPECT_EQ(info.st_gid, final_gid);
    EXPECT_EQ(read_file(file), std::string(100000, 'x'));
  }
}

}  // namespace
}  // namespace velkor::onboarding
