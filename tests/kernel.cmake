# The kernel tier: real input devices. The tests run inside a QEMU guest
# booted with Debian's kernel (tests/kernel/guest.py), where /dev/uinput makes
# pads with evdev nodes and /dev/uhid pads' own HID devices, which the
# kernel's drivers bind to; two boots run them all (see below). The program is built here and
# run there from this machine's root, mounted read-only in the guest.
# Only in the normal build: the guest emulates its CPU, and a sanitized run
# there would cost minutes more for no path the other tiers miss.
if(BRISEL_SANITIZE)
  return()
endif()
add_executable(kernel_guest_test
  ${CMAKE_CURRENT_SOURCE_DIR}/kernel/real_pad_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kernel/post_key_guest_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kernel/udev_guest_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kernel/rumble_guest_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/kernel/hid_pad_guest_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/test_main.cpp)
target_link_libraries(kernel_guest_test PRIVATE velkor_test_support)
add_dependencies(kernel_guest_test brisel resources)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# A guest that hangs is stopped after --timeout seconds (the test then fails).
# Two boots: hot-plugs through inotify, the guest's default (no udev daemon),
# and through a udev monitor, with systemd-udevd started in the guest
# (WithUdevDaemon.*, and the HID pads on both of SDL's paths, Paths/HidPad.*
# and HidPadLight.*). One by hand, after a build:
#   tests/kernel/guest.py --work build/kernel-udev --timeout 1500 -- \
#     build/kernel_guest_test --gtest_filter='WithUdevDaemon.*'
function(kernel_tier name work filter)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kernel/guest.py
            --work ${CMAKE_BINARY_DIR}/${work} --timeout 1500
            -- $<TARGET_FILE:kernel_guest_test> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS kernel TIMEOUT 1600
    RESOURCE_LOCK kernel_guest)
endfunction()
kernel_tier(kernel_tier kernel -WithUdevDaemon.*:Paths/HidPad.*:HidPadLight.*)
kernel_tier(kernel_tier_udev kernel-udev WithUdevDaemon.*:Paths/HidPad.*:HidPadLight.*)
