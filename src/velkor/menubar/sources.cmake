# The menu bar app: supervisor, application object, and the status-bar
# toolkit on GTK 3 + Ayatana AppIndicator + libnotify.
pkg_check_modules(MENUBAR_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 ayatana-appindicator3-0.1 libnotify)
target_sources(velkor_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/child.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supervisor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/velkor_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit_gtk.cpp
)
target_link_libraries(velkor_gui PUBLIC PkgConfig::MENUBAR_GTK)
# The supervisor's status rules, which depend on nothing else.
target_sources(velkor_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/status_rules.cpp)
