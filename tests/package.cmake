# The Debian package (package): scripts/package builds it, then it is
# installed with apt into a fresh Debian 12 root made by debootstrap,
# checked there and removed (tests/package/install-check). It needs root and
# the Debian mirror; what can be kept between runs stays in the build
# folder's `package/`. Normal build only: the package is built with Debian's
# own flags, whatever this build's.
if(NOT BRISEL_SANITIZE)
  add_test(NAME package
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/install-check ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/package)
  set_tests_properties(package PROPERTIES LABELS package TIMEOUT 3600 SKIP_RETURN_CODE 77
    PROCESSORS 2 RESOURCE_LOCK brisel_package)
endif()
