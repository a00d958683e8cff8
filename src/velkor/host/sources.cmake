# The terminal host: tmux over one control-mode client, what its panes run,
# and the terminal's window on X11 (x11 linked by the top level).
target_sources(velkor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tmux_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_clients.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_alerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_proc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_stat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_focus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_window_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/active_window_watch_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_display.cpp
)

# Coroutine frames come from plain operator new: asio's frame recycling makes
# GCC 12 report a false mismatched new/delete in every coroutine.
target_compile_definitions(velkor PUBLIC ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING)
