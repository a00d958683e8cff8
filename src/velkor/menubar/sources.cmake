# The tray: the supervisor's status rules, the panel watch, the update flow's
# decisions and the platform's texts.
target_sources(velkor_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/platform_texts_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_watch_gio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_flow.cpp
)
# The supervisor's status rules, which depend on nothing else.
target_sources(velkor_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/supervisor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/battery.cpp)
