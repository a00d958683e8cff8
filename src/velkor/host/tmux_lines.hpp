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
// Written when tmux's replies no longer met the requests they answer (a
// block more or less than the commands written): the requests then in
// flight fail, and the replies up to a fresh sync are dropped.
inline constexpr std::string_view OUT_OF_STEP_LINE =
    "[velkor] les réponses de tmux ne suivaient plus les demandes — resynchronisé";

}  // namespace velkor::host
