# The guide's setup checks and settings edits: the edits of the settings
# file and of the autostart entry and the handlers through the bridge
# (unit), the checks against fake login shells and private tmux servers and
# the login item of a packaged run (process), the commands from a page in
# the real guide window (gui).
velkor_test(guide_settings_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_settings_test.cpp)
velkor_test(guide_atomic_file_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_atomic_file_test.cpp)
velkor_test(guide_commands_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_commands_test.cpp)
velkor_test(guide_checks_test LABEL process TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_checks_test.cpp)
# The wrapper and environment of the guide's window tests (tests/guide.cmake).
velkor_test(guide_setup_window_test LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_setup_window_test.cpp
  WRAPPER ${GUIDE_GUI_WRAPPER}
  ENV ${GUIDE_GUI_ENV})
# Two `xvfb-run -a` starting at once can pick the same display number.
set_tests_properties(guide_setup_window_test PROPERTIES RESOURCE_LOCK xvfb)
# The login item needs a process that is the main executable of a bundle:
# the probe, copied into one by the test.
add_executable(guide_probe ${CMAKE_CURRENT_LIST_DIR}/support/guide_probe_main.cpp)
target_link_libraries(guide_probe PRIVATE velkor_test_support)
velkor_test(guide_login_item_test LABEL process TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/guide_login_item_test.cpp
  DEPENDS guide_probe)
# The sheet of controls' edits of the settings file (unit).
velkor_test(controls_edit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_edit_test.cpp)
# A button changed from the sheet of controls, end to end: the tray app, its
# guide window, the real daemon and a private tmux server (gui).
velkor_test(controls_e2e_test LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_e2e_test.cpp
  DEPENDS brisel-test-pad
  WRAPPER ${GUIDE_GUI_WRAPPER}
  ENV ${GUIDE_GUI_ENV})
set_tests_properties(controls_e2e_test PROPERTIES RESOURCE_LOCK xvfb)
