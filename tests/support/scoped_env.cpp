/*
 * Saves the variable's value or its absence, then sets or removes it; the destructor restores the
 * saved state through the same helper.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>

namespace velkor::test {
namespace {

void put(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  put(name, value);
}

ScopedEnv::~ScopedEnv() { put(name_, saved_); }

}  // namespace velkor::test
