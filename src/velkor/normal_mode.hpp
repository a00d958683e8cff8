// The normal mode's work after the lock is taken.
//
// Thread: the daemon's one thread.
#pragma once

namespace velkor::daemon {

// Runs the normal-mode daemon; returns only with an exit status. Errors that
// nothing handles are thrown.
int normal_mode();

}  // namespace velkor::daemon
