# How the daemon's loops sleep between passes: the pass timing, the wait on
# descriptors and due times, the parent watch.
velkor_test(wait_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/wait_test.cpp)
velkor_test(hotplug_notices_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotplug_notices_test.cpp)
velkor_test(controller_watch_test LABEL controller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_watch_test.cpp ENV SDL_VIDEODRIVER=dummy)
