# The guide's setup checks and settings edits: the edits of the settings
# file and of the autostart entry (unit), the checks against fake login
# shells and private tmux servers (process).
velkor_test(guide_settings_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_settings_test.cpp)
velkor_test(guide_commands_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_commands_test.cpp)
velkor_test(guide_checks_test LABEL process TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_checks_test.cpp)
