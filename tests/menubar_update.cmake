# The update flow of the menu bar app: its decisions with recording hooks
# (unit).
velkor_test(menubar_update_flow_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/menubar_update_flow_test.cpp)
