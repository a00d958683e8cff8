# The normal daemon: press → bytes in a tmux pane, idle CPU, memory, start.
if(TARGET velkor_test_support)
  add_executable(bench_drive ${CMAKE_CURRENT_LIST_DIR}/drive_bench.cpp)
  target_link_libraries(bench_drive PRIVATE velkor_test_support)
  add_executable(bench_bare_loop ${CMAKE_CURRENT_LIST_DIR}/bare_loop.cpp)
  target_link_libraries(bench_bare_loop PRIVATE PkgConfig::SDL2)
  add_dependencies(bench_drive brisel brisel-test-pad bench_bare_loop)
endif()
