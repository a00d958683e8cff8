# How the daemon's loops sleep until something can happen: the wait between
# passes, the controllers' device nodes and hot-plug notices (libudev), and
# the parent's end (pidfd).
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
target_sources(velkor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pass_wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controller_watch_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotplug_notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parent_watch.cpp
)
target_link_libraries(velkor PUBLIC PkgConfig::UDEV)
