# The update flow of the menu bar app: its decisions with recording hooks
# (unit).
velkor_test(menubar_update_flow_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/menubar_update_flow_test.cpp)

# The update from the tray end to end (gui): a build of the menu bar role
# configured as a release would be, with the test feed on 127.0.0.1 at a port
# fixed for this build folder, a signing key made for this build folder and
# the bundle's usual identifiers; the test installs it as a bundle, serves
# newer versions and drives the tray menu over D-Bus.
string(MD5 update_e2e_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${update_e2e_hash}" 0 4 update_e2e_hex)
math(EXPR BRISEL_E2E_PORT "0x${update_e2e_hex} % 10000 + 20000")
set(update_e2e_dir ${CMAKE_BINARY_DIR}/update-e2e)
if(NOT EXISTS ${update_e2e_dir}/release.pub OR NOT EXISTS ${update_e2e_dir}/release.key)
  file(MAKE_DIRECTORY ${update_e2e_dir})
  execute_process(COMMAND minisign -G -W -f -p ${update_e2e_dir}/release.pub
      -s ${update_e2e_dir}/release.key
    RESULT_VARIABLE update_e2e_keygen OUTPUT_QUIET ERROR_VARIABLE update_e2e_keygen_error)
  if(NOT update_e2e_keygen EQUAL 0)
    message(FATAL_ERROR "minisign could not make the update test key: ${update_e2e_keygen_error}")
  endif()
endif()
file(STRINGS ${update_e2e_dir}/release.pub update_e2e_pub_lines)
list(GET update_e2e_pub_lines 1 BRISEL_E2E_PUBLIC_KEY)

add_library(brisel_menubar_e2e MODULE
  ${CMAKE_CURRENT_SOURCE_DIR}/support/menubar_e2e_main.cpp
  ${CMAKE_SOURCE_DIR}/src/velkor/updater/build_settings.cpp)
set_target_properties(brisel_menubar_e2e PROPERTIES PREFIX "" OUTPUT_NAME brisel-menubar
  LIBRARY_OUTPUT_DIRECTORY ${update_e2e_dir})
target_compile_definitions(brisel_menubar_e2e PRIVATE
  BRISEL_UPDATE_FEED="https://127.0.0.1:${BRISEL_E2E_PORT}/latest.json"
  BRISEL_UPDATE_CA_BUNDLE="update-ca.pem"
  BRISEL_UPDATE_PUBLIC_KEY="${BRISEL_E2E_PUBLIC_KEY}"
  BRISEL_BUNDLE_ID="${BRISEL_BUNDLE_ID}"
  BRISEL_TEAM_ID="${BRISEL_TEAM_ID}")
target_link_libraries(brisel_menubar_e2e PRIVATE velkor_gui)

velkor_test(menubar_update_e2e_test LABEL gui TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/menubar_update_e2e_test.cpp
  DEPENDS brisel_menubar_e2e
  WRAPPER ${MENUBAR_GUI_WRAPPER}
  ENV ${MENUBAR_GUI_ENV})
target_compile_definitions(menubar_update_e2e_test PRIVATE
  BRISEL_E2E_DIR="${update_e2e_dir}"
  BRISEL_E2E_PORT=${BRISEL_E2E_PORT}
  BRISEL_BUNDLE_ID_TEXT="${BRISEL_BUNDLE_ID}"
  BRISEL_TEAM_ID_TEXT="${BRISEL_TEAM_ID}")
# One display lock with the other gui tests, and one user of the fixed port.
set_tests_properties(menubar_update_e2e_test PROPERTIES RESOURCE_LOCK "xvfb;brisel_update_e2e_port")
