# How the daemon's loops sleep between passes: the pass timing, the wait on
# descriptors and due times, the parent watch.
velkor_test(wait_test LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/wait_test.cpp)
