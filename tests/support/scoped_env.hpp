// ScopedEnv: an environment variable set (or removed) for as long as the
// object lives, then put back as it was.
//
// Thread: the test's thread (the environment is the process's own).
#pragma once

#include <optional>
#include <string>

namespace velkor::test {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or removes it when `value` is none.
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace velkor::test
