# The tray app's idle cost: its floor is a bare GTK main loop.
add_executable(menubar_floor ${CMAKE_CURRENT_SOURCE_DIR}/menubar_floor.cpp)
target_link_libraries(menubar_floor PRIVATE PkgConfig::DESKTOP_GTK)

# The tray app under a flood of daemon output: peak memory and delay.
add_executable(menubar_flood ${CMAKE_CURRENT_SOURCE_DIR}/menubar_flood.cpp)
target_link_libraries(menubar_flood PRIVATE velkor_gui)
