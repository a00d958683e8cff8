# The layer rule (ARCHITECTURE.md): includes run only downwards, from the app
# to the subsystems to the desktop layer to the daemon to the terminal host
# to the settings to the core, never between subsystems, and only the
# settings folder (the file's one writer) uses the settings file's editor. `layers` checks the sources;
# `layers_refuse` checks that the rule catches upward and sideways includes
# in a small tree made for it, also when they are spelled relative to the
# including file or to the include folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layers
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR}/src)
add_test(NAME layers_refuse
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-layers
          ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/layers/src)
set_tests_properties(layers layers_refuse PROPERTIES LABELS unit TIMEOUT 60)
# Passes only when it names all six faults (and so exits 1).
set_tests_properties(layers_refuse PROPERTIES
  PASS_REGULAR_EXPRESSION "desktop/upwards.hpp:4: desktop includes velkor/menubar/tray.hpp.*\nvelkor/host/panes.hpp:4: host includes velkor/daemon/loop.hpp .daemon, written ../daemon/loop.hpp.*\nvelkor/menubar/tray.hpp:4: menubar includes velkor/onboarding/guide.hpp.*\nvelkor/onboarding/edit.cpp:2: onboarding includes velkor/settings/toml_edit.hpp .settings.: only the settings writer.*\nvelkor/onboarding/guide.hpp:7: onboarding includes velkor/updater/version.hpp .updater, written ../updater/version.hpp.*\nvelkor/reach.cpp:3: core includes velkor/desktop/upwards.hpp .desktop, written desktop/upwards.hpp")
