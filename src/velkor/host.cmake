# The terminal host (tmux), the action executor, shell quoting and synthetic
# keys (XTest, x11 and xtst linked by the top level; else uinput).
target_sources(velkor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_quote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_key_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_key_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_key_uinput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_alerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_proc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tmux_focus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_window_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_display.cpp
)

# Coroutine frames come from plain operator new: asio's frame recycling makes
# GCC 12 report a false mismatched new/delete in every coroutine.
target_compile_definitions(velkor PUBLIC ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING)
