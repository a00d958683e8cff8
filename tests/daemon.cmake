# The controller daemon: settings, reader, process contract.
velkor_test(settings_test LABEL unit SOURCES settings_test.cpp)
velkor_test(bindings_test LABEL unit SOURCES bindings_test.cpp)
velkor_test(test_lines_test LABEL unit SOURCES test_lines_test.cpp)
velkor_test(udev_hint_test LABEL unit SOURCES udev_hint_test.cpp)
velkor_test(pad_sysfs_test LABEL unit SOURCES pad_sysfs_test.cpp)
velkor_test(pad_test LABEL controller SOURCES pad_test.cpp ENV SDL_VIDEODRIVER=dummy)
velkor_test(daemon_process_test LABEL process SOURCES daemon_process_test.cpp)

# The test-only helper: attaches virtual controllers driven by commands on
# its standard input, then runs the daemon's own entry.
add_executable(brisel-test-pad ${CMAKE_CURRENT_SOURCE_DIR}/support/test_pad_main.cpp)
target_link_libraries(brisel-test-pad PRIVATE velkor_test_support)
velkor_test(test_mode_controller_test LABEL controller SOURCES test_mode_controller_test.cpp
  DEPENDS brisel-test-pad)
velkor_test(drive_test LABEL unit SOURCES drive_test.cpp)
velkor_test(drive_e2e_test LABEL e2e SOURCES drive_e2e_test.cpp DEPENDS brisel-test-pad)
velkor_test(drive_tmux_faults_test LABEL e2e SOURCES drive_tmux_faults_test.cpp
  DEPENDS brisel-test-pad)
