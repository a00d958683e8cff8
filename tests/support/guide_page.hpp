// The setup guide's page as a test reads it: a script evaluated in the open
// window, its value awaited with the main loop running.
//
// Thread: the main thread (the toolkit's).
#pragma once

#include <string>

#include "velkor/onboarding/guide.hpp"

namespace velkor::test {

// The JSON text of `script`'s value in `guide`'s page, waiting up to
// `seconds` for it (a wait that runs out fails the test); empty when the
// script threw or no window is open.
std::string page_eval(onboarding::Guide& guide, const std::string& script, double seconds = 60);

}  // namespace velkor::test
