# scripts/setup and the scripts that call it, on a copy of the scripts with
# stand-in package tools (process).
velkor_test(setup_script_test LABEL process TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_script_test.cpp)
