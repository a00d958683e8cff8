# The menu bar app: line handling, listeners, the main-thread call and
# timers (unit); the supervisor inside a real VelkorApp with real children,
# and the real `brisel` read over D-Bus as a panel reads it (gui, under a
# virtual display and a private session bus).
add_executable(menubar_child_fds ${CMAKE_CURRENT_SOURCE_DIR}/support/child_fds_main.cpp)

velkor_test(menubar_unit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/menubar_unit_test.cpp)

set(MENUBAR_GUI_WRAPPER xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session --)
# The accessibility bus is not wanted in tests.
set(MENUBAR_GUI_ENV NO_AT_BRIDGE=1 GTK_A11Y=none)

velkor_test(menubar_supervisor_test LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/menubar_supervisor_test.cpp
  DEPENDS menubar_child_fds
  WRAPPER ${MENUBAR_GUI_WRAPPER}
  ENV ${MENUBAR_GUI_ENV})

velkor_test(menubar_panel_test LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/menubar_panel_test.cpp
  WRAPPER ${MENUBAR_GUI_WRAPPER}
  ENV ${MENUBAR_GUI_ENV})

velkor_test(menubar_desktop_test LABEL gui TIMEOUT 400
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/menubar_desktop_test.cpp
  WRAPPER ${MENUBAR_GUI_WRAPPER}
  ENV ${MENUBAR_GUI_ENV})

# Two `xvfb-run -a` starting at once can pick the same display number.
set_tests_properties(menubar_supervisor_test menubar_panel_test menubar_desktop_test
  PROPERTIES RESOURCE_LOCK xvfb)
