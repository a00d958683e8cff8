// The daemon's debug switch: VELKOR_DEBUG set and not empty makes the drive
// loop write a line for each button change and the action it found.
//
// Thread: any; the daemon reads it at start, before its loop.
#pragma once

namespace velkor::daemon {

// Whether VELKOR_DEBUG is set and not empty, read once at process start.
extern const bool DEBUG;

}  // namespace velkor::daemon
