// The lines the tmux host writes about its connection, as the tray reads
// them too (which needs nothing else of the host).
#pragma once

#include <string_view>

namespace velkor::host {

// Written once by `connect` when no server is there at first. When the
// socket cannot be reached for another reason than its absence (a socket
// folder without permission), the line says so instead:
// "[velkor] waiting for tmux — cannot reach {socket}: {reason}".
inline constexpr std::string_view WAITING_LINE =
    "[velkor] waiting for tmux — start tmux in a terminal";
// Written once when the connection is lost and no server is there.
inline constexpr std::string_view LOST_LINE = "[velkor] tmux connection lost — waiting for tmux";
// Written once when the connection is made again after LOST_LINE.
inline constexpr std::string_view RECONNECTED_LINE = "[velkor] tmux reconnected";

}  // namespace velkor::host
