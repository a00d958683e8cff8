# The setup guide: its bridge and controller logic against recording fakes
# (unit); the real guide window with WebKitGTK, the tray app's guide entries
# and first-run opening, and the bridge's refusal of anything but its own
# page (gui, under a virtual display and a private session bus).
velkor_test(guide_bridge_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guide_bridge_test.cpp)

set(GUIDE_GUI_WRAPPER xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session --)
# LeakSanitizer's end-of-run scan crashes in a process that has run
# WebKit's JavaScriptCore: in the sanitizer build these programs check
# memory errors but not leaks (the guide's own code is leak-checked in the
# unit tier).
set(GUIDE_GUI_ENV NO_AT_BRIDGE=1 GTK_A11Y=none LSAN_OPTIONS=detect_leaks=0)
# Its screenshots (screenshots/ in the build folder) read the screen back:
# there the web view draws without GL compositing, whose output a virtual
# display's screen does not hold.
velkor_test(guide_window_test LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guide_window_test.cpp
  DEPENDS brisel-test-pad
  WRAPPER ${GUIDE_GUI_WRAPPER}
  ENV ${GUIDE_GUI_ENV} WEBKIT_DISABLE_COMPOSITING_MODE=1)
set_tests_properties(guide_window_test PROPERTIES RESOURCE_LOCK xvfb)

velkor_test(guide_bridge_security_test LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guide_bridge_security_test.cpp
  WRAPPER ${GUIDE_GUI_WRAPPER}
  ENV ${GUIDE_GUI_ENV})
set_tests_properties(guide_bridge_security_test PROPERTIES RESOURCE_LOCK xvfb)

velkor_test(guide_tray_test LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/guide_tray_test.cpp
  WRAPPER ${GUIDE_GUI_WRAPPER}
  ENV ${GUIDE_GUI_ENV})
set_tests_properties(guide_tray_test PROPERTIES RESOURCE_LOCK xvfb)
