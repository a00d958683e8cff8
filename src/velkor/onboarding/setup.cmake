# The guide's setup checks and settings edits, and their Linux layer.
set(BRISEL_HOST_DOWNLOAD_PAGE "https://github.com/tmux/tmux/wiki/Installing" CACHE STRING
  "The page that the guide opens for installing the terminal host (tmux)")

target_sources(velkor_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/setup_checks_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_chooser_gtk.cpp
)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/setup_checks_linux.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS BRISEL_HOST_DOWNLOAD_PAGE="${BRISEL_HOST_DOWNLOAD_PAGE}")
