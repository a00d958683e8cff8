# The terminal host and the action executor: unit tests against the recording
# fake host, shell quoting read back by /bin/sh, and tests against a real
# private tmux server with a client attached.
velkor_test(actions_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/actions_test.cpp)
velkor_test(shell_quote_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_quote_test.cpp)
velkor_test(tmux_host_test LABEL tmux TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmux_host_test.cpp)
velkor_test(tmux_bindings_test LABEL tmux TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmux_bindings_test.cpp)
velkor_test(tmux_view_test LABEL tmux TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmux_view_test.cpp)
velkor_test(post_key_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/post_key_test.cpp)
velkor_test(pick_project_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/pick_project_test.cpp)
velkor_test(terminal_window_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_window_test.cpp)
velkor_test(tmux_control_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmux_control_test.cpp)
velkor_test(alerts_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/alerts_test.cpp)
velkor_test(tmux_focus_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmux_focus_test.cpp)
velkor_test(tmux_proc_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmux_proc_test.cpp)
