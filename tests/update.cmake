# Self-update tests: versions and bundle facts, the feed against a local
# HTTPS server with a test CA, installs end to end with signed images, and
# the relaunch shell.
velkor_test(update_facts LABEL update SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_facts_test.cpp
  TIMEOUT 60)
velkor_test(update_check LABEL update SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_check_test.cpp
  TIMEOUT 300)
velkor_test(update_install LABEL update SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_install_test.cpp
  TIMEOUT 300)
velkor_test(update_relaunch LABEL update
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_relaunch_test.cpp TIMEOUT 120)
