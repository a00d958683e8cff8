# The layer rule (ARCHITECTURE.md): includes run only downwards, from the app
# to the subsystems to the desktop layer to the core, never between
# subsystems. `layers` checks the sources; `layers_refuse` checks that the
# rule catches an upward and a sideways include in a small tree made for it,
# also when they are spelled relative to the including file.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layers
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}/src)
add_test(NAME layers_refuse
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-layers
          ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/layers/src)
set_tests_properties(layers layers_refuse PROPERTIES LABELS unit TIMEOUT 60)
# Passes only when it names all four faults (and so exits 1).
set_tests_properties(layers_refuse PROPERTIES
  PASS_REGULAR_EXPRESSION "desktop/upwards.hpp:4: desktop includes velkor/menubar/tray.hpp.*\nvelkor/menubar/tray.hpp:4: menubar includes velkor/onboarding/guide.hpp.*\nvelkor/onboarding/guide.hpp:7: onboarding includes velkor/updater/version.hpp .updater, written ../updater/version.hpp.*\nvelkor/reach.cpp:3: core includes velkor/desktop/upwards.hpp .desktop, written desktop/upwards.hpp")
