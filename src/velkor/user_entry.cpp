// The password database's entry for the user running this process.
#include "velkor/user_entry.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace velkor {

// Leaves a field empty when the lookup fails, finds no entry, or the entry holds a null home or
// shell; the other field is still filled.
UserEntry user_entry() {
  // sysconf returns -1 when the system sets no limit, and then a 16384-byte buffer is used
  // instead.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  UserEntry user;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    if (found->pw_dir != nullptr) user.home = found->pw_dir;
    if (found->pw_shell != nullptr) user.shell = found->pw_shell;
  }
  return user;
}

}  // namespace velkor
