# The daemon with a real pad, in the kernel tier's guest (bench/kernel.sh).
if(TARGET velkor_test_support)
  add_executable(bench_kernel ${CMAKE_CURRENT_LIST_DIR}/kernel_bench.cpp)
  target_link_libraries(bench_kernel PRIVATE velkor_test_support)
  add_executable(bench_kernel_floor ${CMAKE_CURRENT_LIST_DIR}/kernel_floor.cpp)
  target_link_libraries(bench_kernel_floor PRIVATE PkgConfig::SDL2)
  add_dependencies(bench_kernel brisel bench_kernel_floor)
endif()
