# The setup guide: its page bridge, window and controller test, its command
# handlers and checks (in `velkor_gui`), and the web window on GTK 3 +
# WebKitGTK 4.1 in the module `brisel-guide-web.so`, which the tray app
# loads only when a guide window opens, so that the web engine costs it no
# memory before.
pkg_check_modules(ONBOARDING_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
find_package(nlohmann_json REQUIRED)
target_sources(velkor_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guide.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guide_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guide_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_window.cpp
)
target_link_libraries(velkor_gui PUBLIC nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})

add_library(brisel_guide_web MODULE ${CMAKE_CURRENT_LIST_DIR}/web_window_gtk.cpp)
# The module shows its factory alone: its copies of the standard library's
# inline code must not stand in for the web engine's own.
set_target_properties(brisel_guide_web PROPERTIES PREFIX "" OUTPUT_NAME brisel-guide-web
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(brisel_guide_web PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(brisel_guide_web PRIVATE PkgConfig::ONBOARDING_WEBKIT)
