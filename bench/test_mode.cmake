# The controller test: press → line latency, idle CPU, memory, start time.
if(TARGET velkor_test_support)
  add_executable(bench_test_mode ${CMAKE_CURRENT_LIST_DIR}/test_mode_bench.cpp)
  target_link_libraries(bench_test_mode PRIVATE velkor_test_support)
  add_dependencies(bench_test_mode brisel brisel-test-pad)
endif()
