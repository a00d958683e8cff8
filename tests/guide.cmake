# The setup guide: its bridge and controller logic against recording fakes
# (unit); the real guide window with WebKitGTK, the tray app's guide entries
# and first-run opening, and the bridge's refusal of anything but its own
# page (gui, under a virtual display and a private session bus).
velkor_test(guide_bridge_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guide_bridge_test.cpp)
