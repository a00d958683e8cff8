# The app on top of the subsystems: `VelkorApp`, which composes the tray, the
# daemon supervision, the guide and the update flow, and the entry of the
# menu bar role.
target_sources(velkor_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/velkor_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supervise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updates.cpp
)
