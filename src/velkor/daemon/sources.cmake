# The controller daemon: its roles and loop, the pads, the actions and the
# synthetic keys they post (XTest, xtst linked by the top level; else uinput).
target_sources(velkor PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pad_battery_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pad_sysfs_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pad_led_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/light.cpp
  ${CMAKE_CURRENT_LIST_DIR}/daemon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/normal_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scroll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rumble.cpp
  ${CMAKE_CURRENT_LIST_DIR}/actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_key_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_key_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_key_uinput.cpp
)
