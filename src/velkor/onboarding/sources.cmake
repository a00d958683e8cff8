# The setup guide: its page bridge, window and controller test, its command
# handlers and checks, and the web window on GTK 3 + WebKitGTK 4.1.
pkg_check_modules(ONBOARDING_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
find_package(nlohmann_json REQUIRED)
target_sources(velkor_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guide.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guide_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_window_gtk.cpp
)
target_link_libraries(velkor_gui PUBLIC PkgConfig::ONBOARDING_WEBKIT nlohmann_json::nlohmann_json)
