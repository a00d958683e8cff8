# The menu bar app: supervisor, application object, and the status-bar
# toolkit on GTK 3 + Ayatana AppIndicator + libnotify.
pkg_check_modules(MENUBAR_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 ayatana-appindicator3-0.1 libnotify)
target_sources(velkor_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/child.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supervisor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/velkor_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toolkit_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_texts_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_gio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_watch_gio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_flow.cpp
)
target_link_libraries(velkor_gui PUBLIC PkgConfig::MENUBAR_GTK)
