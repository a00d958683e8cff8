# The desktop layer that the tray, the guide, the updater and the app stand
# on: the toolkit seam on GTK 3 + Ayatana AppIndicator + libnotify, child
# processes, the app log, the single-instance lock, the line listeners and
# the facts of the installed application.
pkg_check_modules(DESKTOP_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 ayatana-appindicator3-0.1 libnotify)
target_sources(velkor_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/toolkit_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/child.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spawn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_gio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_listeners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_install.cpp
)
target_link_libraries(velkor_gui PUBLIC PkgConfig::DESKTOP_GTK)
