# scripts/run and scripts/uninstall with the build's bundle in a home folder
# of the test's own (gui: the app starts under a virtual display and a
# private session bus).
velkor_test(install_test LABEL gui TIMEOUT 400
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/install_test.cpp
  DEPENDS bundle
  WRAPPER ${MENUBAR_GUI_WRAPPER}
  ENV ${MENUBAR_GUI_ENV})
set_tests_properties(install_test PROPERTIES RESOURCE_LOCK xvfb)
