# The terminal host and the action executor: unit tests against the recording
# fake host, and tests against a real private tmux server.
velkor_test(actions_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/actions_test.cpp)
