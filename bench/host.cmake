# The terminal host's round trips against tmux's own command line.
if(TARGET velkor_test_support)
  add_executable(bench_host ${CMAKE_CURRENT_LIST_DIR}/host_bench.cpp)
  target_link_libraries(bench_host PRIVATE velkor_test_support)
endif()
