# The tray app's idle cost: its floor is a bare GTK main loop.
add_executable(menubar_floor ${CMAKE_CURRENT_SOURCE_DIR}/menubar_floor.cpp)
target_link_libraries(menubar_floor PRIVATE PkgConfig::MENUBAR_GTK)
