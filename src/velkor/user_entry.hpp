// This user's entry in the password database, for what the environment
// does not say (HOME, SHELL unset).
//
// Thread: any; `user_entry` reads the database with the re-entrant call.
#pragma once

#include <string>

namespace velkor {

// The entry's home folder and login shell, each empty when the database has
// none.
struct UserEntry {
  std::string home;
  std::string shell;
};
UserEntry user_entry();

}  // namespace velkor
