# The setup guide: menu click → page answered and → first frame on the
# screen, and the tray app's memory with the guide open and closed.
if(TARGET velkor_test_support)
  add_executable(bench_guide ${CMAKE_CURRENT_LIST_DIR}/guide_bench.cpp)
  target_link_libraries(bench_guide PRIVATE velkor_test_support)
  add_dependencies(bench_guide brisel)
endif()
